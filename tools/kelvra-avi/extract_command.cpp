// kelvra-avi extract: the samples of one stream, in order, to a file or
// standard output, and optionally their side data. Finished files, and
// files whose indexes cover their movie data (as other programs write
// them, without an END RIFF), are read with the index reader; unfinished
// ones, and files the index reader refuses, with the forward reader.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "KelvraAVI2.h"
#include "commands.h"
#include "fourcc_text.h"
#include "frame_range.h"
#include "loaded_file.h"
#include "output_file.h"
#include "packet_list.h"
#include "platform/system_error.h"
#include "progress.h"
#include "result_names.h"
#include "riff/little_endian.h"
#include "stream_choice.h"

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

// Where the side data goes: length-prefixed records in one file, or one
// file per sample in a directory.
struct SideOutput {
    OutputFile* records = nullptr;
    std::string dir;
    bool wanted() const { return records != nullptr || !dir.empty(); }
};

class Extraction {
public:
    // Samples [first, end) of the stream; `start` is the time position of
    // sample `first` (where the index reader's first read goes).
    Extraction(const ExtractOptions& options, PAVISTREAM stream, bool forward, uint64_t fileSize,
               uint64_t first, uint64_t end, int64_t start)
        : options_(options),
          stream_(stream),
          forward_(forward),
          fileSize_(fileSize),
          first_(first),
          end_(end),
          position_(forward ? 0 : start) {}

    // Reads the samples and writes them out; the exit status.
    int Run(OutputFile* out, const SideOutput& side);

private:
    // Reads the next sample into buffer_ (and the side buffer); S_FALSE at
    // the end of the stream. `*hasSide`: a side chunk followed it.
    HRESULT ReadNext(bool wantSide, int32_t* bytes, int32_t* sideBytes, bool* hasSide);
    // Writes the side data of sample `number`.
    HRESULT WriteSide(const SideOutput& side, uint64_t number, int32_t sideBytes,
                      std::string* failedName);
    // Makes room for `size` bytes; false when no larger buffer can help.
    bool Grow(int64_t size);

    const ExtractOptions& options_;
    PAVISTREAM stream_;
    bool forward_;
    uint64_t fileSize_;
    uint64_t first_;
    uint64_t end_;
    // The time position of the next read (index reader), or the samples
    // read so far (forward reader).
    int64_t position_ = 0;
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

HRESULT Extraction::ReadNext(bool wantSide, int32_t* bytes, int32_t* sideBytes, bool* hasSide) {
    *hasSide = false;
    if (position_ > INT32_MAX) return S_FALSE;
    const auto lStart = static_cast<int32_t>(position_);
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
            hr = AVIStreamReadExt(stream_, lStart, 1, buffer_.data(), cap, bytes, &samples,
                                  sideBuffer_.data(), &sideSize);
            if (hr >= 0) {
                *sideBytes = sideSize;
                *hasSide = true;
            }
            if (hr == E_AVI_NOSIDECHUNK) {
                // The forward reader has consumed the sample; the index
                // reader has delivered it but stays on it.
                if (forward_)
                    hr = S_OK;
                else
                    hr = AVIStreamRead(stream_, lStart, 1, buffer_.data(), cap, bytes, &samples);
            }
        } else {
            hr = AVIStreamRead(stream_, lStart, 1, buffer_.data(), cap, bytes, &samples);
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

HRESULT Extraction::WriteSide(const SideOutput& side, uint64_t number, int32_t sideBytes,
                              std::string* failedName) {
    const auto length = static_cast<uint32_t>(sideBytes);
    if (side.records != nullptr) {
        // One record: the sample number and the length, 32-bit little
        // endian each, then the bytes.
        uint8_t head[8];
        avi::le::Put32(head, static_cast<uint32_t>(number));
        avi::le::Put32(head + 4, length);
        HRESULT hr = side.records->Write(head, sizeof head);
        if (hr >= 0) hr = side.records->Write(sideBuffer_.data(), length);
        if (hr < 0) *failedName = side.records->name();
        return hr;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/%08llu.side", static_cast<unsigned long long>(number));
    OutputFile file;
    *failedName = side.dir + name;
    HRESULT hr = file.Open(*failedName);
    if (hr >= 0) hr = file.Write(sideBuffer_.data(), length);
    if (hr >= 0) hr = file.Close();
    return hr;
}

int Extraction::Run(OutputFile* out, const SideOutput& side) {
    AVISTREAMINFOA info{};
    if (AVIStreamInfoA(stream_, &info, sizeof info) < 0) info = AVISTREAMINFOA{};
    buffer_.resize(static_cast<size_t>(std::max<int64_t>(
        kFirstBufferSize,
        std::min<int64_t>(info.dwSuggestedBufferSize,
                          std::min<int64_t>(static_cast<int64_t>(fileSize_), INT32_MAX)))));
    if (side.wanted()) sideBuffer_.resize(kSideBufferSize);
    uint64_t written = 0;
    uint64_t sideWritten = 0;
    uint64_t delivered = 0;
    // The forward reader begins at the first sample: the ones before the
    // range are read and left.
    uint64_t number = forward_ ? 0 : first_;
    Progress progress("extracting from " + options_.file, fileSize_);
    while (number < end_) {
        int32_t bytes = 0;
        int32_t sideBytes = 0;
        bool hasSide = false;
        const bool inRange = number >= first_;
        const HRESULT hr = ReadNext(side.wanted() && inRange, &bytes, &sideBytes, &hasSide);
        if (hr == S_FALSE) break;
        if (hr < 0) {
            progress.Finish();
            PrintError(options_.file, "reading sample " + std::to_string(number), hr);
            return kExitFailed;
        }
        if (!inRange) {
            ++number;
            continue;
        }
        HRESULT wr = out->Write(buffer_.data(), static_cast<size_t>(bytes));
        std::string failedName = out->name();
        if (wr >= 0 && hasSide) wr = WriteSide(side, number, sideBytes, &failedName);
        if (wr < 0) {
            progress.Finish();
            PrintError(failedName, "writing sample " + std::to_string(number), wr);
            return kExitFailed;
        }
        written += static_cast<uint64_t>(bytes);
        sideWritten += static_cast<uint64_t>(sideBytes);
        ++delivered;
        ++number;
        progress.Update(written + sideWritten);
    }
    progress.Finish();
    for (OutputFile* file : {out, side.records}) {
        if (file == nullptr) continue;
        const HRESULT hr = file->Close();
        if (hr < 0) {
            PrintError(file->name(), "closing the output", hr);
            return kExitFailed;
        }
    }
    std::cerr << "kelvra-avi: extracted " << Counted(delivered, "sample");
    if (delivered != 0) std::cerr << " (" << first_ << " to " << first_ + delivered - 1 << ")";
    std::cerr << ", " << written << " bytes, to " << out->name();
    if (side.records != nullptr)
        std::cerr << ", and " << sideWritten << " bytes of side data to " << side.records->name();
    if (!side.dir.empty())
        std::cerr << ", and " << sideWritten << " bytes of side data to " << side.dir;
    std::cerr << "\n";
    return kExitOk;
}

// What OpenWithIndexReader returns, in place of an exit status, when the
// file is to be read with the forward reader.
constexpr int kReadForward = -1;

// The stream extract reads: its type and which of that type it is, as
// AVIFileGetStream takes them, and how the command line named it.
struct ChosenStream {
    uint32_t fccType = 0;
    uint32_t nth = 0;
    std::string text;
};

// Opens the chosen stream with the index reader; a refusal of the file or
// of its stream's index sends the caller to the forward reader. Returns an
// exit status, or kReadForward.
int OpenWithIndexReader(const ExtractOptions& options, const ChosenStream& chosen,
                        Handles* handles) {
    const char* step = "it";
    HRESULT hr = AVIFileOpenA(&handles->file, options.file.c_str(), 0, nullptr);
    if (hr < 0) {
        handles->file = nullptr;
    } else {
        step = "the stream";
        hr = AVIFileGetStream(handles->file, &handles->stream, chosen.fccType,
                              static_cast<int32_t>(chosen.nth));
        if (hr < 0) handles->stream = nullptr;
    }
    if (hr >= 0) {
        std::cerr << "kelvra-avi: " << options.file << ": reading with the index reader\n";
        return kExitOk;
    }
    std::cerr << "kelvra-avi: " << options.file << ": the index reader refused " << step << ": "
              << CodeText(hr) << "; reading with the forward reader\n";
    if (handles->file != nullptr) (void)AVIFileRelease(handles->file);
    handles->file = nullptr;
    return kReadForward;
}

// Opens the chosen stream with the forward reader; an exit status.
int OpenWithForwardReader(const ExtractOptions& options, const ChosenStream& chosen,
                          Handles* handles) {
    HRESULT hr = AVIFileCreateForwardReaderA(&handles->file, options.file.c_str());
    if (hr < 0) {
        handles->file = nullptr;
        PrintError(options.file, "opening it with the forward reader", hr);
        return hr == KELVRA_HRESULT_FROM_SYSTEM(32) ? kExitBeingWritten : kExitUnreadable;
    }
    hr = AVIFileGetStream(handles->file, &handles->stream, chosen.fccType,
                          static_cast<int32_t>(chosen.nth));
    if (hr < 0) {
        handles->stream = nullptr;
        PrintError(options.file, "opening stream " + chosen.text + " with the forward reader", hr);
        return kExitUnreadable;
    }
    return kExitOk;
}

// Creates the outputs, refusing a terminal for the samples; an exit status.
int OpenOutputs(const ExtractOptions& options, OutputFile* out, OutputFile* side) {
    HRESULT hr = out->Open(options.outFile);
    if (hr < 0) {
        PrintError(options.outFile, "creating the output", hr);
        return kExitFailed;
    }
    if (out->IsTerminal()) {
        PrintError(out->name(),
                   "writing the samples to a terminal (binary bytes: use --out FILE or a pipe)",
                   E_INVALIDARG);
        return kExitFailed;
    }
    if (!options.sideFile.empty()) {
        hr = side->Open(options.sideFile);
        if (hr < 0) {
            PrintError(options.sideFile, "creating the side-data output", hr);
            return kExitFailed;
        }
        if (side->IsTerminal()) {
            PrintError(side->name(), "writing the side data to a terminal (use a file)",
                       E_INVALIDARG);
            return kExitFailed;
        }
    }
    if (!options.sideDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.sideDir, error);
        if (error) {
            PrintError(options.sideDir, "creating the side-data directory",
                       avi::platform::HresultFromErrno(error.value()));
            return kExitFailed;
        }
    }
    return kExitOk;
}

}  // namespace

int RunExtract(const ExtractOptions& options) {
    StreamChoice choice;
    if (StreamChoice::Parse(options.stream, &choice) < 0) {
        PrintError(options.file,
                   "choosing stream '" + options.stream +
                       "' (a stream number, or a type of 4 characters: TYPE or TYPE:N)",
                   E_INVALIDARG);
        return kExitUsage;
    }
    FrameRange range;
    if (!options.frames.empty() && FrameRange::Parse(options.frames, &range) < 0) {
        PrintError(options.file,
                   "choosing samples '" + options.frames +
                       "' (A:B sample numbers, B not included, or 5s:10s times)",
                   E_INVALIDARG);
        return kExitUsage;
    }
    if (!options.sideFile.empty() && !options.sideDir.empty()) {
        PrintError(options.file, "choosing where side data goes (--side or --side-dir, not both)",
                   E_INVALIDARG);
        return kExitUsage;
    }
    // Binary bytes on a terminal help no one: refused before any work.
    if ((options.outFile.empty() || options.outFile == "-") && isatty(STDOUT_FILENO) == 1) {
        PrintError("standard output",
                   "writing the samples to a terminal (binary bytes: use --out FILE or a pipe)",
                   E_INVALIDARG);
        return kExitFailed;
    }
    // Finished and complete files go to the index reader, unfinished ones
    // to the forward reader, as info judges them.
    LoadedFile loaded;
    HRESULT hr = loaded.Load(options.file, ReportDepth::kHeadersAndIndexes);
    if (hr < 0) {
        loaded.PrintFailure(hr);
        return kExitUnreadable;
    }
    const FileReport& report = loaded.report();
    const int64_t number = choice.Find(report.streams);
    if (number < 0) {
        PrintError(options.file,
                   choice.byNumber ? "finding stream " + options.stream
                                   : "finding a stream of type '" + options.stream + "'",
                   E_INVALIDARG);
        return kExitUnreadable;
    }
    const StreamDescription& stream = report.streams[static_cast<size_t>(number)];
    if (range.inSeconds && stream.Rate() == 0.0) {
        // Its samples have no times: a time range would silently choose none.
        PrintError(options.file,
                   "choosing samples '" + options.frames + "' by time (stream " +
                       std::to_string(stream.number) + " has no clock: rate " +
                       std::to_string(stream.strh.dwRate) + ", scale " +
                       std::to_string(stream.strh.dwScale) + "; give sample numbers)",
                   E_INVALIDARG);
        return kExitUsage;
    }
    ChosenStream chosen{stream.strh.fccType, 0, options.stream};
    for (const StreamDescription& s : report.streams) {
        if (s.number < stream.number && s.hasHeader && s.strh.fccType == stream.strh.fccType)
            ++chosen.nth;
    }
    // The time position of the first sample asked for, from the stream's
    // own packets, and the range in sample numbers.
    int64_t start = 0;
    if (!options.frames.empty()) {
        PacketList list;
        hr = ListPackets(loaded.examined().source(), loaded.examined().size(), report, number,
                         &list);
        if (hr < 0) {
            PrintError(options.file, "reading the samples' index", hr);
            return kExitFailed;
        }
        std::sort(list.packets.begin(), list.packets.end(),
                  [](const Packet& a, const Packet& b) { return a.number < b.number; });
        range.Resolve(stream, list.packets);
        if (range.first < list.packets.size()) {
            start = static_cast<int64_t>(list.packets[range.first].position);
        } else {
            range.end = range.first;  // past the last sample: none
        }
    }
    Handles handles;
    int status = kReadForward;
    if (loaded.beingWritten()) {
        std::cerr << "kelvra-avi: " << options.file
                  << ": being written by another program: reading with the forward reader\n";
    } else {
        switch (report.State()) {
            case FileState::kFinished:
                status = OpenWithIndexReader(options, chosen, &handles);
                break;
            case FileState::kCompleteWithoutEnd:
                std::cerr << "kelvra-avi: " << options.file
                          << ": complete, written without an END RIFF\n";
                status = OpenWithIndexReader(options, chosen, &handles);
                break;
            case FileState::kUnfinished:
                std::cerr << "kelvra-avi: " << options.file
                          << ": unfinished (its RIFFs reach no END RIFF): reading with the "
                             "forward reader\n";
                break;
        }
    }
    const bool forward = status == kReadForward;
    if (forward) status = OpenWithForwardReader(options, chosen, &handles);
    if (status != kExitOk) return status;
    OutputFile out;
    OutputFile side;
    status = OpenOutputs(options, &out, &side);
    if (status != kExitOk) return status;
    Extraction extraction(options, handles.stream, forward, loaded.examined().size(), range.first,
                          range.end, start);
    SideOutput sideOutput;
    if (!options.sideFile.empty()) sideOutput.records = &side;
    sideOutput.dir = options.sideDir;
    return extraction.Run(&out, sideOutput);
}

}  // namespace kelvra::tool
