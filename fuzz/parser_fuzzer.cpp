// Fuzz driver: the parsers alone on the input held in memory, with no file
// and no handle: the file walk, the survey, each stream list, each
// stream's index walker and each stream's chunk scanner.
#include <algorithm>
#include <array>

#include "forward/avi_raw_stream.h"
#include "fuzz_support.h"
#include "reader/avi_file_offset_parser.h"
#include "reader/avi_file_survey.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "reader/avi_super_index_stream.h"
#include "riff/byte_source.h"
#include "riff/little_endian.h"

namespace {

using namespace kelvra::avi;
using fuzz::Fail;

// More streams than this only repeat the same work.
constexpr size_t kMostStreams = 8;

void WalkIndex(const MemoryByteSource& source, uint64_t sourceSize, uint64_t indxOffset,
               uint16_t number, uint32_t fccType, uint32_t sampleSize) {
    AviSuperIndexStream walker;
    walker.SetSampleSize(sampleSize);
    HRESULT hr = walker.OpenSource(source, source, indxOffset, number, fccType);
    fuzz::CheckCode("OpenSource", hr);
    if (hr < 0) return;
    const std::vector<uint32_t>& ends = walker.DurationEnds();
    if (ends.empty()) Fail("an open index walker with no standard index");
    std::vector<uint8_t> buffer(sourceSize + 1);
    // Every entry in order; each takes 8 bytes of the source, and a
    // standard index may be listed more than once by the super index.
    const uint64_t most = (sourceSize / 8 + 1) * ends.size();
    uint64_t entries = 0;
    do {
        if (++entries > most) Fail("more index entries than the source holds");
        hr = walker.ReadEntry();
        fuzz::CheckCode("ReadEntry", hr);
        if (hr < 0) break;
        const uint32_t size = walker.Entry().dwSize & 0x7FFFFFFFu;
        if (size <= sourceSize) fuzz::CheckCode("ReadData", walker.ReadData(buffer.data()));
        const IndexPosition before = walker.Position();
        hr = walker.Advance();
        fuzz::CheckCode("Advance", hr);
        // A step that fails leaves the walker where it stood.
        if (hr < 0 && !(walker.Position() == before)) Fail("a failed step moved the walker");
    } while (hr >= 0);
    // Time positions at the edges: a place found names an entry.
    const uint32_t lastTime = ends.back();
    for (uint32_t t : {0u, 1u, lastTime, lastTime + 1, lastTime / 2, 0xFFFFFFFFu}) {
        IndexPosition at;
        hr = walker.FindEntry(t, &at);
        fuzz::CheckCode("FindEntry", hr);
        if (hr < 0) continue;
        if (at.chunk >= ends.size()) Fail("a time position found in no standard index");
        hr = walker.SeekEntry(at);
        fuzz::CheckCode("SeekEntry", hr);
        if (hr == E_AVI_NOMORESAMPLES) Fail("a place found for t=%u names no entry", t);
        if (hr >= 0) fuzz::CheckCode("ReadEntry", walker.ReadEntry());
    }
}

void WalkChunks(const MemoryByteSource& source, uint64_t sourceSize, uint16_t number,
                const AviFileOffsets& offsets) {
    AviRawStream scanner;
    HRESULT hr = scanner.OpenSource(source, number, offsets.moviOffsets, offsets.moviToFileEnd);
    fuzz::CheckCode("AviRawStream::OpenSource", hr);
    if (hr < 0) return;
    std::vector<uint8_t> buffer(sourceSize + 1);
    for (uint64_t chunks = 0;; ++chunks) {
        if (chunks > sourceSize / 8 + 1) Fail("more chunks than the source holds");
        hr = chunks % 3 == 1 ? scanner.Peek() : scanner.NextChunk();
        fuzz::CheckCode("NextChunk", hr);
        if (hr < 0) break;
        if (scanner.Size() > sourceSize) {
            Fail("a chunk of %llu bytes in a source of %llu",
                 static_cast<unsigned long long>(scanner.Size()),
                 static_cast<unsigned long long>(sourceSize));
        }
        if (chunks % 3 == 1) continue;  // peeked: found again next time
        hr = chunks % 2 == 0 ? scanner.ReadChunkData(buffer.data()) : scanner.SkipChunkData();
        fuzz::CheckCode("chunk data", hr);
        if (hr < 0) break;
        uint32_t side = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), chunks * 7));
        fuzz::CheckCode("ReadSideChunk", scanner.ReadSideChunk(buffer.data(), &side));
        if (side > buffer.size()) Fail("a side chunk of %u bytes into room for less", side);
    }
    // The end is sticky.
    if (hr == E_AVI_NOMORESAMPLES && scanner.NextChunk() != E_AVI_NOMORESAMPLES) {
        Fail("the scanner went on after the end");
    }
}

// The survey describes any bytes: what it records lies within them, and
// it judges a file whose RIFFs reach its end to add up exactly when the
// parser accepts it, unless the parser took a size left open by a writer
// that could not seek back as running to the end (the survey does not).
void Survey(const MemoryByteSource& source, uint64_t sourceSize, HRESULT parsed,
            const AviFileOffsets& parsedOffsets) {
    AviFileSurvey survey;
    const HRESULT hr = SurveyFile(source, &survey);
    if (hr != S_OK) Fail("SurveyFile failed on bytes in memory: 0x%08X", static_cast<unsigned>(hr));
    uint64_t at = 0;
    for (const SurveyedRiff& riff : survey.riffs) {
        if (riff.offset != at || at + ListHeader::kSize > sourceSize) Fail("a RIFF out of place");
        at = riff.DeclaredEnd();
    }
    if (survey.TopLevelStop() != at) Fail("the top-level walk stopped elsewhere than it went");
    for (const StructureFault& f : survey.faults) {
        if (f.offset > sourceSize || f.rest > sourceSize - f.offset) Fail("a fault past the end");
    }
    if (survey.streams.size() > kMaxStreams) Fail("more than %u streams surveyed", kMaxStreams);
    if (survey.lastMovi.found && survey.lastMovi.offset + ListHeader::kSize > sourceSize)
        Fail("a movi list past the end");
    if (survey.offsets.riffToFileEnd || survey.offsets.moviToFileEnd) {
        Fail("the survey took a size to the end of the file");
    }
    const bool allRiffs = survey.topLevelEnd == TopLevelEnd::kFileEnd;
    const bool toEnd = parsedOffsets.riffToFileEnd || parsedOffsets.moviToFileEnd;
    if (allRiffs && !toEnd && survey.AddsUp() != (parsed == S_OK)) {
        Fail("the survey says the file %s up, the parser 0x%08X",
             survey.AddsUp() ? "adds" : "does not add", static_cast<unsigned>(parsed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::AllocationBound bound(size);
    const MemoryByteSource source(std::span<const uint8_t>(data, size));
    AviFileOffsets offsets;
    const HRESULT parsed = AviFileOffsetParser::ParseSource(source, &offsets);
    fuzz::CheckCode("AviFileOffsetParser::ParseSource", parsed);
    Survey(source, size, parsed, offsets);
    // What was found before a failure is walked too: it must be safe.
    const size_t streams = std::min(offsets.strlOffsets.size(), kMostStreams);
    for (size_t i = 0; i < streams; ++i) {
        AviStreamInfoOffsets record;
        fuzz::CheckCode(
            "AviStreamInfoOffsetParser::ParseSource",
            AviStreamInfoOffsetParser::ParseSource(source, offsets.strlOffsets[i], &record));
        // The stream's type, when its header holds one: what its samples'
        // chunk ids are checked against.
        std::array<uint8_t, 4> type{};
        if (record.strhOffset != 0 && source.ReadAt(record.strhOffset + 8, type) < 0) type = {};
        // And its sample size, which makes searches count samples from the
        // entries' sizes.
        std::array<uint8_t, 4> sampleSize{};
        if (record.strhOffset != 0 && source.ReadAt(record.strhOffset + 8 + 44, sampleSize) < 0)
            sampleSize = {};
        if (record.indxOffset != 0)
            WalkIndex(source, size, record.indxOffset, static_cast<uint16_t>(i),
                      le::Get32(type.data()), le::Get32(sampleSize.data()));
        WalkChunks(source, size, static_cast<uint16_t>(i), offsets);
    }
    if (offsets.strlOffsets.empty()) WalkChunks(source, size, 0, offsets);
    return 0;
}
