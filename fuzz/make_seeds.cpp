// Writes the seed corpora of the file-taking fuzz drivers into the folder
// given: recordings made by the library's own writer (one or several
// streams, side data, file-level chunks, AVIX RIFFs from small RIFF
// limits, unfinished and cut-short copies) and small hand-made files (an
// empty RIFF, a file with only a legacy index, odd sizes). Every driver
// that takes a file gets the same set; the seeds stay small so that the
// fuzzer's mutations stay fast.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace kelvra::avi::fuzz;

using Blob = std::vector<uint8_t>;

void Check(const char* what, HRESULT hr) {
    if (hr < 0) Fail("making seeds: %s failed with 0x%08x", what, static_cast<unsigned>(hr));
}

void Put32(Blob* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(Blob* b, const char* id) { b->insert(b->end(), id, id + 4); }
// A chunk: id, size, data and the pad byte of an odd size.
void PutChunk(Blob* b, const char* id, const Blob& data) {
    PutId(b, id);
    Put32(b, static_cast<uint32_t>(data.size()));
    b->insert(b->end(), data.begin(), data.end());
    if (data.size() % 2 != 0) b->push_back(0);
}
void PutList(Blob* b, const char* kind, const char* type, const Blob& body) {
    PutId(b, kind);
    Put32(b, static_cast<uint32_t>(body.size() + 4));
    PutId(b, type);
    b->insert(b->end(), body.begin(), body.end());
}

Blob Payload(size_t size, int seed) {
    Blob b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i);
    return b;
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
        Check("open with limits", CreateWriterWithLimits(path, r.firstRiff, r.avixRiff, &file));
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

// A legacy file: main header, one stream list, a movi list and an idx1,
// as writers without the two-level index make them.
Blob LegacyFile() {
    Blob avih(56, 0);
    avih[16] = 2;  // dwTotalFrames
    avih[24] = 1;  // dwStreams
    Blob strh(56, 0);
    std::memcpy(strh.data(), "vids", 4);
    strh[20] = 1;   // dwScale
    strh[24] = 25;  // dwRate
    strh[32] = 2;   // dwLength
    Blob strl;
    PutChunk(&strl, "strh", strh);
    PutChunk(&strl, "strf", Blob(40, 0));
    Blob hdrl;
    PutChunk(&hdrl, "avih", avih);
    PutList(&hdrl, "LIST", "strl", strl);
    Blob movi;
    PutChunk(&movi, "00dc", Payload(9, 1));
    PutChunk(&movi, "00dc", Payload(12, 2));
    Blob idx1;
    for (uint32_t k = 0; k < 2; ++k) {
        PutId(&idx1, "00dc");
        Put32(&idx1, 0x10);
        Put32(&idx1, k == 0 ? 4 : 22);
        Put32(&idx1, k == 0 ? 9 : 12);
    }
    Blob body;
    PutList(&body, "LIST", "hdrl", hdrl);
    PutList(&body, "LIST", "movi", movi);
    PutChunk(&body, "idx1", idx1);
    Blob file;
    PutList(&file, "RIFF", "AVI ", body);
    return file;
}

void Put16(Blob* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put64(Blob* b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}
void Set32(Blob* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void Set64(Blob* b, size_t at, uint64_t v) {
    Set32(b, at, static_cast<uint32_t>(v));
    Set32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A two-level-indexed file built by hand with index chunks only as large
// as their entries, so that the deep paths are reached from a few hundred
// bytes: a video stream (its samples followed by side chunks when `side`)
// and an audio stream, `riffs` RIFFs ("AVI " then "AVIX"), each with a
// movi list holding both streams' samples and one standard index per
// stream. Finished or not depends on what the drivers make of it.
Blob CompactFile(int riffs, bool side) {
    constexpr int kStreams = 2;
    constexpr int kPerRiff = 3;  // samples of each stream in each RIFF
    const char* ids[kStreams] = {"00dc", "01wb"};
    const char* ixIds[kStreams] = {"ix00", "ix01"};
    Blob file;
    // Header area; the super index entries are filled in once the
    // standard indexes have their offsets.
    size_t superEntries[kStreams] = {};
    {
        Blob hdrl;
        Blob avih(56, 0);
        Set32(&avih, 16, static_cast<uint32_t>(riffs * kPerRiff));  // dwTotalFrames
        Set32(&avih, 24, kStreams);
        PutChunk(&hdrl, "avih", avih);
        for (int s = 0; s < kStreams; ++s) {
            Blob strl;
            Blob strh(56, 0);
            std::memcpy(strh.data(), s == 0 ? "vids" : "auds", 4);
            Set32(&strh, 20, 1);                   // dwScale
            Set32(&strh, 24, s == 0 ? 25 : 8000);  // dwRate
            Set32(&strh, 32, static_cast<uint32_t>(riffs * kPerRiff * (s == 0 ? 1 : 4)));
            Set32(&strh, 44, s == 0 ? 0 : 2);  // dwSampleSize
            PutChunk(&strl, "strh", strh);
            PutChunk(&strl, "strf", Blob(s == 0 ? 40 : 18, 1));
            PutChunk(&strl, "strn", Blob{'v', 0});
            Blob indx;
            Put16(&indx, 4);  // longs per entry
            indx.push_back(0);
            indx.push_back(0);  // an index of indexes
            Put32(&indx, static_cast<uint32_t>(riffs));
            PutId(&indx, ids[s]);
            Put32(&indx, 0);
            Put32(&indx, 0);
            Put32(&indx, 0);
            indx.resize(indx.size() + 16 * static_cast<size_t>(riffs), 0);
            PutChunk(&strl, "indx", indx);
            // Where entry 0 will sit: after the strl's own 12 bytes and what precedes it.
            superEntries[s] = hdrl.size() + 12 + strl.size() - 16 * static_cast<size_t>(riffs);
            PutList(&hdrl, "LIST", "strl", strl);
        }
        Blob dmlh(248, 0);
        Set32(&dmlh, 0, static_cast<uint32_t>(riffs * kPerRiff));
        Blob odml;
        PutChunk(&odml, "dmlh", dmlh);
        PutList(&hdrl, "LIST", "odml", odml);
        Blob body;
        PutList(&body, "LIST", "hdrl", hdrl);
        // RIFF(12) + LIST hdrl(12) come before the hdrl's content.
        for (size_t& at : superEntries) at += 24;
        PutList(&file, "RIFF", "AVI ", body);
    }
    for (int r = 0; r < riffs; ++r) {
        const size_t riffAt = r == 0 ? 0 : file.size();
        if (r != 0) {
            PutId(&file, "RIFF");
            Put32(&file, 0);
            PutId(&file, "AVIX");
        }
        const size_t moviAt = file.size();
        PutId(&file, "LIST");
        Put32(&file, 0);
        PutId(&file, "movi");
        std::vector<std::pair<uint32_t, uint32_t>> entries[kStreams];  // offset of data, size
        for (int k = 0; k < kPerRiff; ++k) {
            for (int s = 0; s < kStreams; ++s) {
                const Blob data = Payload(s == 0 ? static_cast<size_t>(5 + k * 3) : 8, r * 10 + k);
                entries[s].push_back(
                    {static_cast<uint32_t>(file.size() + 8),
                     static_cast<uint32_t>(data.size()) | (s == 0 && k != 0 ? 0x80000000u : 0u)});
                PutChunk(&file, ids[s], data);
                if (s == 0 && side)
                    PutChunk(&file, "SxS ", Payload(static_cast<size_t>(2 + k), 50 + k));
            }
        }
        for (int s = 0; s < kStreams; ++s) {
            const size_t ixAt = file.size();
            Blob ix;
            Put16(&ix, 2);
            ix.push_back(0);
            ix.push_back(1);  // an index of chunks
            Put32(&ix, kPerRiff);
            PutId(&ix, ids[s]);
            Put64(&ix, 0);  // base offset: the entries hold file offsets
            Put32(&ix, 0);
            for (const auto& [offset, size] : entries[s]) {
                Put32(&ix, offset);
                Put32(&ix, size);
            }
            PutChunk(&file, ixIds[s], ix);
            const size_t entry = superEntries[s] + 16 * static_cast<size_t>(r);
            Set64(&file, entry, ixAt);
            Set32(&file, entry + 8, static_cast<uint32_t>(file.size() - ixAt));
            Set32(&file, entry + 12, static_cast<uint32_t>(kPerRiff * (s == 0 ? 1 : 4)));
        }
        Set32(&file, moviAt + 4, static_cast<uint32_t>(file.size() - moviAt - 8));
        Set32(&file, riffAt + 4, static_cast<uint32_t>(file.size() - riffAt - 8));
    }
    return file;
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
            const Blob compact = CompactFile(riffs, side);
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
