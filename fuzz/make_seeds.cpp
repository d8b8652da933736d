// Writes the seed corpora of the file-taking fuzz drivers into the folder
// given: recordings made by the library's own writer (one or several
// streams, side data, file-level chunks, AVIX RIFFs from small RIFF
// limits, unfinished and cut-short copies) and small hand-made files (an
// empty RIFF, a file with only a legacy index, odd sizes, a file written
// to a pipe). Every driver
// that takes a file gets the same set; the seeds stay small so that the
// fuzzer's mutations stay fast.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hand_made.h"
#include "support/writer_with_limits.h"

namespace {

using namespace kelvra::avi::fuzz;

void Check(const char* what, HRESULT hr) {
    if (hr < 0) Fail("making seeds: %s failed with 0x%08x", what, static_cast<unsigned>(hr));
}

struct Recording {
    int streams = 1;         // stream 0 video, the others audio
    int samples = 12;        // per stream
    bool side = false;       // side data with the video samples
    bool fileData = false;   // file-level chunks in the trailer
    uint32_t firstRiff = 0;  // 0: the library's own RIFF limits
    uint32_t avixRiff = 0;
};

// Records `r` into `path`. When `unfinished` is given it receives a copy
// of the file as it stood before the release, the way a crash leaves it.
void Record(const std::string& path, const Recording& r, Blob* unfinished = nullptr) {
    PAVIFILE file = nullptr;
    if (r.firstRiff != 0) {
        const kelvra::avi::RiffLimits limits{r.firstRiff, r.avixRiff};
        Check("open with limits",
              kelvra::avi::testing::CreateWriterWithLimits(path, limits, &file));
    } else {
        Check("create", AVIFileCreateRandomAccessWriterA(&file, path.c_str()));
    }
    std::vector<PAVISTREAM> streams;
    for (int s = 0; s < r.streams; ++s) {
        AVISTREAMINFOA info;
        std::memset(&info, 0, sizeof info);
        const bool video = s == 0;
        info.fccType = video ? streamtypeVIDEO : streamtypeAUDIO;
        info.fccHandler = video ? KELVRA_FOURCC('D', 'I', 'B', ' ') : 0;
        info.dwScale = 1;
        info.dwRate = video ? 25 : 8000;
        info.dwSampleSize = video ? 0 : 2;
        info.rcFrame.right = 4;
        info.rcFrame.bottom = 2;
        std::snprintf(info.szName, sizeof info.szName, "stream %d", s);
        PAVISTREAM stream = nullptr;
        Check("create stream", AVIFileCreateStreamA(file, &stream, &info));
        Blob format(video ? 40 : 18, 0);
        format[0] = video ? 40 : 1;
        Check("set format",
              AVIStreamSetFormat(stream, 0, format.data(), static_cast<int32_t>(format.size())));
        streams.push_back(stream);
    }
    if (r.fileData) {
        static const char odd[] = "odd-sized data";
        static const char even[] = "even-sized data";
        Check("file data", AVIFileWriteData(file, KELVRA_FOURCC('d', 'a', 't', '0'), odd, 13));
        Check("file data", AVIFileWriteData(file, KELVRA_FOURCC('d', 'a', 't', '1'), even, 16));
    }
    std::vector<int32_t> next(streams.size(), 0);
    for (int i = 0; i < r.samples; ++i) {
        for (size_t s = 0; s < streams.size(); ++s) {
            // Video frames of changing, sometimes odd, sizes; audio blocks of 8 samples.
            const bool video = s == 0;
            const Blob data = Payload(video ? 24 + static_cast<size_t>(i % 5) * 7 : 16, i);
            const int32_t count = video ? 1 : 8;
            const uint32_t flags = video && i % 4 != 0 ? 0 : AVIIF_KEYFRAME;
            if (video && r.side) {
                const Blob extra = Payload(static_cast<size_t>(3 + i % 4), 100 + i);
                Check("write with side data",
                      AVIStreamWriteExt(streams[s], next[s], count, data.data(),
                                        static_cast<int32_t>(data.size()), flags, nullptr, nullptr,
                                        extra.data(), static_cast<int32_t>(extra.size())));
            } else {
                Check("write",
                      AVIStreamWrite(streams[s], next[s], count, data.data(),
                                     static_cast<int32_t>(data.size()), flags, nullptr, nullptr));
            }
            next[s] += count;
        }
        if (i == r.samples / 2) Check("update headers", AVIFileUpdateHeaders(file));
    }
    if (unfinished != nullptr) *unfinished = ReadFile(path);
    for (PAVISTREAM stream : streams) Check("release stream", AVIStreamRelease(stream));
    Check("release", AVIFileRelease(file));
}

void Save(const std::filesystem::path& folder, const std::string& name, const Blob& bytes) {
    WriteFile((folder / name).string(), Bytes(bytes));
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const fs::path root(argv[1]);
    const fs::path files = root / "files";
    fs::create_directories(files);

    const Recording recordings[] = {
        {},
        {3, 10, true, true, 0, 0},
        {2, 40, true, false, 0x1000, 0x800},
        {1, 60, false, true, 0x1400, 0xC00},
    };
    int n = 0;
    for (const Recording& r : recordings) {
        const std::string name = "recording-" + std::to_string(n++);
        const std::string path = PathFor(name + ".avi");
        Blob unfinished;
        Record(path, r, &unfinished);
        Save(files, name + ".avi", ReadFile(path));
        Save(files, name + "-unfinished.avi", unfinished);
        // Cut inside a chunk, at an odd size, and just after the header area.
        for (size_t cut : {unfinished.size() * 2 / 3 + 1, unfinished.size() - 5, size_t{600}}) {
            if (cut >= unfinished.size()) continue;
            Save(files, name + "-cut-" + std::to_string(cut) + ".avi",
                 Blob(unfinished.begin(), unfinished.begin() + static_cast<ptrdiff_t>(cut)));
        }
        fs::remove(path);
    }

    Save(files, "legacy.avi", LegacyFile());
    for (int riffs : {1, 3}) {
        for (bool side : {false, true}) {
            const std::string name =
                "compact-" + std::to_string(riffs) + (side ? "-side" : "") + ".avi";
            const Blob compact = CompactFile(2, riffs, side);
            Save(files, name, compact);
            // Finished by the append writer, with a trailer chunk.
            const std::string path = PathFor(name);
            WriteFile(path, Bytes(compact));
            PAVIFILE file = nullptr;
            Check("append", AVIFileCreateAppendWriterA(&file, path.c_str()));
            static const char note[] = "note";
            Check("append data",
                  AVIFileWriteData(file, KELVRA_FOURCC('n', 'o', 't', 'e'), note, 4));
            Check("append release", AVIFileRelease(file));
            Save(files, "finished-" + name, ReadFile(path));
            std::filesystem::remove(path);
            Save(files, "cut-" + name,
                 Blob(compact.begin(),
                      compact.begin() + static_cast<ptrdiff_t>(compact.size() - 3)));
        }
    }
    // Written to a pipe: sizes never filled in, and a copy cut inside its
    // last sample.
    for (const uint32_t size : {0xFFFFFFFFu, 0u}) {
        const Blob piped = PipedFile(6, size);
        const std::string name = size == 0 ? "piped-zero" : "piped";
        Save(files, name + ".avi", piped);
        Save(files, name + "-cut.avi",
             Blob(piped.begin(), piped.begin() + static_cast<ptrdiff_t>(piped.size() - 5)));
    }
    Blob empty;
    PutList(&empty, "RIFF", "AVI ", {});
    Save(files, "empty-riff.avi", empty);
    Blob junk;
    PutChunk(&junk, "JUNK", Payload(7, 3));
    Save(files, "junk-only.avi", junk);

    // Every driver that takes a file starts from the same files.
    for (const char* driver : {"reader", "forward", "repair", "append", "parser"}) {
        const fs::path folder = root / driver;
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(files)) {
            fs::copy_file(entry.path(), folder / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    fs::remove_all(files);
    std::printf("seeds written to %s\n", root.c_str());
    return 0;
}
