// kelvra-avi extract: the samples of one stream, in order, to a file or
// standard output, and optionally their side data. Finished files, and
// files whose indexes cover their movie data (as other programs write
// them, without an END RIFF), are read with the index reader; unfinished
// ones, and files the index reader refuses, with the forward reader.
#include <unistd.h>

#include <iostream>
#include <vector>

#include "KelvraAVI2.h"
#include "commands.h"
#include "examined_file.h"
#include "file_report.h"
#include "fourcc_text.h"
#include "output_file.h"
#include "progress.h"
#include "result_names.h"

namespace kelvra::tool {

namespace {

constexpr int32_t kFirstBufferSize = 1 << 16;
constexpr int32_t kSideBufferSize = 1 << 24;  // side chunks longer than this are cut

// Releases the handles however extract ends.
struct Handles {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    ~Handles() {
        if (stream != nullptr) (void)AVIStreamRelease(stream);
        if (file != nullptr) (void)AVIFileRelease(file);
    }
};

class Extraction {
public:
    Extraction(const ExtractOptions& options, PAVISTREAM stream, bool forward, uint64_t fileSize)
        : options_(options), stream_(stream), forward_(forward), fileSize_(fileSize) {}

    // Reads every sample and writes it out; the exit status.
    int Run(OutputFile* out, OutputFile* side);

private:
    // Reads the next sample into buffer_ (and the side buffer); S_FALSE at
    // the end of the stream.
    HRESULT ReadNext(int32_t* bytes, int32_t* sideBytes);
    // Makes room for `size` bytes; false when no larger buffer can help.
    bool Grow(int64_t size);

    const ExtractOptions& options_;
    PAVISTREAM stream_;
    bool forward_;
    uint64_t fileSize_;
    int32_t position_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> sideBuffer_;
};

bool Extraction::Grow(int64_t size) {
    const int64_t limit = std::min<int64_t>(static_cast<int64_t>(fileSize_), INT32_MAX);
    if (static_cast<int64_t>(buffer_.size()) >= limit) return false;
    int64_t next = std::max<int64_t>(size, static_cast<int64_t>(buffer_.size()) * 2);
    buffer_.resize(static_cast<size_t>(std::min(next, limit)));
    return true;
}

HRESULT Extraction::ReadNext(int32_t* bytes, int32_t* sideBytes) {
    const bool wantSide = !options_.sideFile.empty();
    if (forward_) {
        bool key = false;
        int32_t size = 0;
        HRESULT hr = AVIStreamPeek(stream_, &key, &size);
        if (hr == E_AVI_NOMORESAMPLES) return S_FALSE;
        KELVRA_RETURN_IF_FAILED(hr);
        if (size > static_cast<int64_t>(buffer_.size()) && !Grow(size)) return E_OUTOFMEMORY;
    }
    for (;;) {
        const auto cap = static_cast<int32_t>(buffer_.size());
        int32_t samples = 0;
        HRESULT hr;
        *sideBytes = 0;
        if (wantSide) {
            int32_t sideSize = static_cast<int32_t>(sideBuffer_.size());
            hr = AVIStreamReadExt(stream_, position_, 1, buffer_.data(), cap, bytes, &samples,
                                  sideBuffer_.data(), &sideSize);
            if (hr >= 0) *sideBytes = sideSize;
            if (hr == E_AVI_NOSIDECHUNK) {
                // The forward reader has consumed the sample; the index
                // reader has delivered it but stays on it.
                if (forward_)
                    hr = S_OK;
                else
                    hr = AVIStreamRead(stream_, position_, 1, buffer_.data(), cap, bytes, &samples);
            }
        } else {
            hr = AVIStreamRead(stream_, position_, 1, buffer_.data(), cap, bytes, &samples);
        }
        if (hr == E_AVI_NOMORESAMPLES) return S_FALSE;
        // The index reader refuses a buffer smaller than the sample with
        // E_INVALIDARG and leaves the sample unread.
        if ((hr == E_INVALIDARG || hr == E_AVI_BUFFERTOOSMALL) && Grow(int64_t{cap} * 2)) continue;
        KELVRA_RETURN_IF_FAILED(hr);
        ++position_;
        return S_OK;
    }
}

int Extraction::Run(OutputFile* out, OutputFile* side) {
    AVISTREAMINFOA info{};
    if (AVIStreamInfoA(stream_, &info, sizeof info) < 0) info = AVISTREAMINFOA{};
    buffer_.resize(static_cast<size_t>(std::max<int64_t>(
        kFirstBufferSize,
        std::min<int64_t>(info.dwSuggestedBufferSize,
                          std::min<int64_t>(static_cast<int64_t>(fileSize_), INT32_MAX)))));
    if (side != nullptr) sideBuffer_.resize(kSideBufferSize);
    uint64_t written = 0;
    uint64_t sideWritten = 0;
    Progress progress("extracting from " + options_.file, fileSize_);
    for (;;) {
        int32_t bytes = 0;
        int32_t sideBytes = 0;
        const HRESULT hr = ReadNext(&bytes, &sideBytes);
        if (hr == S_FALSE) break;
        if (hr < 0) {
            progress.Finish();
            PrintError(options_.file, "reading sample " + std::to_string(position_), hr);
            return kExitProblems;
        }
        HRESULT wr = out->Write(buffer_.data(), static_cast<size_t>(bytes));
        if (wr >= 0 && side != nullptr && sideBytes > 0)
            wr = side->Write(sideBuffer_.data(), static_cast<size_t>(sideBytes));
        if (wr < 0) {
            progress.Finish();
            PrintError(options_.file, "writing sample " + std::to_string(position_ - 1), wr);
            return kExitProblems;
        }
        written += static_cast<uint64_t>(bytes);
        sideWritten += static_cast<uint64_t>(sideBytes);
        progress.Update(written + sideWritten);
    }
    progress.Finish();
    for (OutputFile* file : {out, side}) {
        if (file == nullptr) continue;
        const HRESULT hr = file->Close();
        if (hr < 0) {
            PrintError(file->name(), "closing the output", hr);
            return kExitProblems;
        }
    }
    std::cerr << "kelvra-avi: extracted " << position_ << " samples, " << written << " bytes, to "
              << out->name();
    if (side != nullptr)
        std::cerr << ", and " << sideWritten << " bytes of side data to " << side->name();
    std::cerr << "\n";
    return kExitOk;
}

// What OpenWithIndexReader returns, in place of an exit status, when the
// file is to be read with the forward reader.
constexpr int kReadForward = -1;

// Opens the stream of type `fccType` with the index reader; a refusal of
// the file or of its stream's index sends the caller to the forward
// reader. E_INVALIDARG from GetStream is no refusal: the file has no
// stream of the type. Returns an exit status, or kReadForward.
int OpenWithIndexReader(const ExtractOptions& options, uint32_t fccType, Handles* handles) {
    const char* step = "it";
    HRESULT hr = AVIFileOpenA(&handles->file, options.file.c_str(), 0, nullptr);
    if (hr < 0) {
        handles->file = nullptr;
    } else {
        step = "the stream";
        hr = AVIFileGetStream(handles->file, &handles->stream, fccType, 0);
        if (hr < 0) handles->stream = nullptr;
    }
    if (hr >= 0) {
        std::cerr << "kelvra-avi: " << options.file << ": reading with the index reader\n";
        return kExitOk;
    }
    if (hr == E_INVALIDARG && handles->file != nullptr) {
        PrintError(options.file, "finding a stream of type '" + options.streamType + "'", hr);
        return kExitUnreadable;
    }
    std::cerr << "kelvra-avi: " << options.file << ": the index reader refused " << step << ": "
              << CodeText(hr) << "; reading with the forward reader\n";
    if (handles->file != nullptr) (void)AVIFileRelease(handles->file);
    handles->file = nullptr;
    return kReadForward;
}

// Opens the stream of type `fccType` with the forward reader; an exit
// status.
int OpenWithForwardReader(const ExtractOptions& options, uint32_t fccType, Handles* handles) {
    HRESULT hr = AVIFileCreateForwardReaderA(&handles->file, options.file.c_str());
    if (hr < 0) {
        handles->file = nullptr;
        PrintError(options.file, "opening it with the forward reader", hr);
        return kExitUnreadable;
    }
    hr = AVIFileGetStream(handles->file, &handles->stream, fccType, 0);
    if (hr < 0) {
        handles->stream = nullptr;
        PrintError(options.file, "finding a stream of type '" + options.streamType + "'", hr);
        return kExitUnreadable;
    }
    return kExitOk;
}

// Creates the outputs; an exit status.
int OpenOutputs(const ExtractOptions& options, OutputFile* out, OutputFile* side) {
    HRESULT hr = out->Open(options.outFile);
    if (hr < 0) {
        PrintError(options.outFile, "creating the output", hr);
        return kExitProblems;
    }
    if (!options.sideFile.empty()) {
        hr = side->Open(options.sideFile);
        if (hr < 0) {
            PrintError(options.sideFile, "creating the side-data output", hr);
            return kExitProblems;
        }
    }
    return kExitOk;
}

}  // namespace

int RunExtract(const ExtractOptions& options) {
    const std::string& type = options.streamType;
    if (type.size() != 4) {
        PrintError(options.file, "choosing stream type '" + type + "' (it needs 4 characters)",
                   E_INVALIDARG);
        return kExitUnreadable;
    }
    const uint32_t fccType = KELVRA_FOURCC(type[0], type[1], type[2], type[3]);
    // Finished and complete files go to the index reader, unfinished ones
    // to the forward reader, as info judges them.
    ExaminedFile examined;
    HRESULT hr = examined.Open(options.file);
    if (hr < 0) {
        PrintError(options.file, "opening the file", hr);
        return kExitUnreadable;
    }
    FileReport report;
    hr = BuildFileReport(examined.source(), ReportDepth::kHeadersAndIndexes, {}, &report);
    if (hr < 0) {
        PrintError(options.file,
                   hr == E_AVI_BADFORMAT ? "reading it as an AVI file (no 'AVI ' RIFF)"
                                         : "reading the file",
                   hr);
        return kExitUnreadable;
    }
    Handles handles;
    int status = kReadForward;
    switch (report.State()) {
        case FileState::kFinished:
            status = OpenWithIndexReader(options, fccType, &handles);
            break;
        case FileState::kCompleteWithoutEnd:
            std::cerr << "kelvra-avi: " << options.file
                      << ": complete, written without an END RIFF\n";
            status = OpenWithIndexReader(options, fccType, &handles);
            break;
        case FileState::kUnfinished:
            std::cerr << "kelvra-avi: " << options.file
                      << ": unfinished (its RIFFs reach no END RIFF): reading with the forward "
                         "reader\n";
            break;
    }
    const bool forward = status == kReadForward;
    if (forward) status = OpenWithForwardReader(options, fccType, &handles);
    if (status != kExitOk) return status;
    OutputFile out;
    OutputFile side;
    status = OpenOutputs(options, &out, &side);
    if (status != kExitOk) return status;
    Extraction extraction(options, handles.stream, forward, examined.size());
    return extraction.Run(&out, options.sideFile.empty() ? nullptr : &side);
}

}  // namespace kelvra::tool
