// The hand-made files: chunks put together byte by byte.
#include "hand_made.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "riff/little_endian.h"

namespace kelvra::avi::fuzz {

namespace {

// Appends `v` little-endian, through the library's own helpers.
void Put16(Blob* b, uint32_t v) {
    // The vector grows first, so that the helper writes into bytes that exist. data() is taken
    // after the resize because growing may move the buffer.
    b->resize(b->size() + 2);
    le::Put16(b->data() + b->size() - 2, static_cast<uint16_t>(v));
}
void Put32(Blob* b, uint32_t v) {
    b->resize(b->size() + 4);
    le::Put32(b->data() + b->size() - 4, v);
}
void Put64(Blob* b, uint64_t v) {
    b->resize(b->size() + 8);
    le::Put64(b->data() + b->size() - 8, v);
}
// Copies exactly four characters and no terminator, so an id shorter than four must be padded with
// spaces, as in "AVI ".
void PutId(Blob* b, const char* id) { b->insert(b->end(), id, id + 4); }
// Overwrites the field at `at`.
void Set32(Blob* b, size_t at, uint32_t v) { le::Put32(b->data() + at, v); }
// Like Set32, this never grows the blob: all eight bytes from `at` must already be there.
void Set64(Blob* b, size_t at, uint64_t v) { le::Put64(b->data() + at, v); }

}  // namespace

// The size field holds the data's own size and leaves out the pad byte: 5 bytes of data are stored
// as 8 + 5 + 1 = 14 bytes, with 5 in the field.
void PutChunk(Blob* b, const char* id, const Blob& data) {
    PutId(b, id);
    Put32(b, static_cast<uint32_t>(data.size()));
    b->insert(b->end(), data.begin(), data.end());
    if (data.size() % 2 != 0) b->push_back(0);
}
// The size counts the four bytes of `type` as well as the body. No pad byte is added, so the body
// must have an even size, which chunks appended by PutChunk ensure.
void PutList(Blob* b, const char* kind, const char* type, const Blob& body) {
    PutId(b, kind);
    Put32(b, static_cast<uint32_t>(body.size() + 4));
    PutId(b, type);
    b->insert(b->end(), body.begin(), body.end());
}

// Byte i is seed * 31 + i, cut to eight bits: seed 1 gives 31, 32, 33 and seed 2 starts at 62.
// Seeds that differ by a multiple of 256 give the same bytes.
Blob Payload(size_t size, int seed) {
    Blob b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed * 31 + static_cast<int>(i));
    return b;
}

// Builds the header area apart, with zeroed super index entries, then appends each RIFF directly
// to `file`, so that file.size() is a true file offset whenever one is recorded. Sizes and entries
// that depend on later content are patched in place.
Blob CompactFile(int streams, int riffs, bool side) {
    const auto kStreams = static_cast<size_t>(streams);
    constexpr int kPerRiff = 3;  // samples of each stream in each RIFF
    std::vector<std::string> ids;
    std::vector<std::string> ixIds;
    for (size_t s = 0; s < kStreams; ++s) {
        char digits[3];
        // The remainder keeps the number to two digits, which with the terminator fill `digits`.
        // Stream 100 therefore gets "00wb".
        std::snprintf(digits, sizeof digits, "%02zu", s % 100);
        ids.push_back(std::string(digits) + (s == 0 ? "dc" : "wb"));
        ixIds.push_back(std::string("ix") + digits);
    }
    Blob file;
    // Header area; the super index entries are filled in once the
    // standard indexes have their offsets.
    std::vector<size_t> superEntries(kStreams);
    {
        Blob hdrl;
        Blob avih(56, 0);
        Set32(&avih, 16, static_cast<uint32_t>(riffs * kPerRiff));  // dwTotalFrames
        Set32(&avih, 24, static_cast<uint32_t>(kStreams));
        PutChunk(&hdrl, "avih", avih);
        for (size_t s = 0; s < kStreams; ++s) {
            Blob strl;
            Blob strh(56, 0);
            std::memcpy(strh.data(), s == 0 ? "vids" : "auds", 4);
            Set32(&strh, 20, 1);                   // dwScale
            Set32(&strh, 24, s == 0 ? 25 : 8000);  // dwRate
            // An audio chunk of 8 bytes holds 4 samples of 2 bytes, a video chunk one frame. With
            // 3 RIFFs the lengths are 9 for video and 36 for audio.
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
            PutId(&indx, ids[s].c_str());
            Put32(&indx, 0);
            Put32(&indx, 0);
            Put32(&indx, 0);
            // Reserves 16 zero bytes per RIFF at the end of the chunk, after 24 bytes of fixed
            // fields. Their place can then be counted back from the end of `strl`, and filling
            // them in later moves nothing. For stream 0 and one RIFF, entry 0 ends up at file
            // offset 254.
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
        // The first RIFF already starts at 0 with the header area; later ones begin at the current
        // end of the file.
        const size_t riffAt = r == 0 ? 0 : file.size();
        if (r != 0) {
            PutId(&file, "RIFF");
            Put32(&file, 0);
            PutId(&file, "AVIX");
        }
        const size_t moviAt = file.size();
        PutId(&file, "LIST");
        // A placeholder, set once the list's samples and standard indexes have been appended.
        Put32(&file, 0);
        PutId(&file, "movi");
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> entries(
            kStreams);  // offset of data, size
        for (int k = 0; k < kPerRiff; ++k) {
            for (size_t s = 0; s < kStreams; ++s) {
                const Blob data = Payload(s == 0 ? static_cast<size_t>(5 + k * 3) : 8, r * 10 + k);
                // Must run before the chunk is appended: the data will start 8 bytes past the
                // current end, after id and size. The top bit of the size marks a frame that is
                // not a key frame, so the second video sample, of 8 bytes, is entered as
                // 0x80000008.
                entries[s].push_back(
                    {static_cast<uint32_t>(file.size() + 8),
                     static_cast<uint32_t>(data.size()) | (s == 0 && k != 0 ? 0x80000000u : 0u)});
                PutChunk(&file, ids[s].c_str(), data);
                // The side chunk directly follows its video sample and gets no index entry.
                if (s == 0 && side)
                    PutChunk(&file, "SxS ", Payload(static_cast<size_t>(2 + k), 50 + k));
            }
        }
        for (size_t s = 0; s < kStreams; ++s) {
            const size_t ixAt = file.size();
            Blob ix;
            Put16(&ix, 2);
            ix.push_back(0);
            ix.push_back(1);  // an index of chunks
            Put32(&ix, kPerRiff);
            PutId(&ix, ids[s].c_str());
            Put64(&ix, 0);  // base offset: the entries hold file offsets
            Put32(&ix, 0);
            for (const auto& [offset, size] : entries[s]) {
                Put32(&ix, offset);
                Put32(&ix, size);
            }
            PutChunk(&file, ixIds[s].c_str(), ix);
            // Entry r of the stream's super index takes the offset of the index chunk's header,
            // its whole size with that header (8 + 24 + 3 * 8 = 56) and the duration it covers, 3
            // for video or 12 for audio.
            const size_t entry = superEntries[s] + 16 * static_cast<size_t>(r);
            Set64(&file, entry, ixAt);
            Set32(&file, entry + 8, static_cast<uint32_t>(file.size() - ixAt));
            Set32(&file, entry + 12, static_cast<uint32_t>(kPerRiff * (s == 0 ? 1 : 4)));
        }
        // Neither size counts its own id and size field. The standard indexes lie inside the movi
        // list, and the list ends its RIFF, so both reach the present end of the file. In the
        // first RIFF this replaces the size that covered only the headers.
        Set32(&file, moviAt + 4, static_cast<uint32_t>(file.size() - moviAt - 8));
        Set32(&file, riffAt + 4, static_cast<uint32_t>(file.size() - riffAt - 8));
    }
    return file;
}

Blob LegacyFile() {
    Blob avih(56, 0);
    // Setting the lowest byte is enough for a little-endian field whose value is below 256.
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
        // Offsets count from the "movi" type id, so the first chunk is at 4. It takes 8 + 9 + 1 =
        // 18 bytes with its pad byte, which puts the second at 22.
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

Blob PipedFile(int frames, uint32_t sizeField, std::vector<Blob>* video,
               std::vector<Blob>* audio) {
    Blob hdrl;
    Blob avih(56, 0);
    Set32(&avih, 0, 40000);  // dwMicroSecPerFrame
    Set32(&avih, 24, 2);     // dwStreams
    PutChunk(&hdrl, "avih", avih);
    for (int s = 0; s < 2; ++s) {
        Blob strh(56, 0);
        std::memcpy(strh.data(), s == 0 ? "vids" : "auds", 4);
        Set32(&strh, 20, 1);                   // dwScale
        Set32(&strh, 24, s == 0 ? 25 : 8000);  // dwRate
        Set32(&strh, 32, 0);                   // dwLength: never filled in
        Set32(&strh, 44, s == 0 ? 0 : 2);      // dwSampleSize
        Blob strl;
        PutChunk(&strl, "strh", strh);
        PutChunk(&strl, "strf", Blob(s == 0 ? 40 : 16, static_cast<uint8_t>(s + 1)));
        PutList(&hdrl, "LIST", "strl", strl);
    }
    Blob body;
    PutList(&body, "LIST", "hdrl", hdrl);
    PutChunk(&body, "JUNK", Blob(20, 0));
    Blob movi;
    for (int k = 0; k < frames; ++k) {
        const Blob frame = Payload(static_cast<size_t>(7 + 3 * (k % 3)), k);  // 7, 10, 13
        // Seeds from 100 up keep a block's bytes different from those of the frame beside it.
        const Blob block = Payload(8, 100 + k);
        PutChunk(&movi, "00dc", frame);
        PutChunk(&movi, "01wb", block);
        // Samples are added to what the caller's vectors already hold; nothing is cleared.
        if (video != nullptr) video->push_back(frame);
        if (audio != nullptr) audio->push_back(block);
    }
    const size_t moviAt = body.size();
    PutList(&body, "LIST", "movi", movi);
    // PutList wrote the true size, which is overwritten here, before `body` is copied into the
    // RIFF. The sizes of the inner chunks and header lists stay true.
    Set32(&body, moviAt + 4, sizeField);
    Blob file;
    PutList(&file, "RIFF", "AVI ", body);
    Set32(&file, 4, sizeField);
    return file;
}

}  // namespace kelvra::avi::fuzz
