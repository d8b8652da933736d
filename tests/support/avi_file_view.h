// Test support: a named-field view of a written file. The header area,
// every stream's headers and super index, the standard indexes it points
// to, the RIFF and movi lists and the EXTN chunks are decoded here from
// the bytes, independently of the library's own records, together with
// the offset of each element so that tests which patch bytes can find
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/avi_walk.h"

namespace kelvra::avi::testing {

// A chunk as found in the file: header offset, id, size field, payload.
struct ChunkView {
    uint64_t offset = 0;  // of the chunk header
    uint32_t id = 0;
    uint32_t size = 0;
    std::string bytes;  // the payload, without the pad byte
    uint64_t payload() const { return offset + 8; }
};

// "avih"; offset is that of the payload.
struct MainHeaderView {
    uint64_t offset = 0;
    uint32_t dwMicroSecPerFrame = 0, dwMaxBytesPerSec = 0, dwPaddingGranularity = 0, dwFlags = 0,
             dwTotalFrames = 0, dwInitialFrames = 0, dwStreams = 0, dwSuggestedBufferSize = 0,
             dwWidth = 0, dwHeight = 0;
};

// "dmlh" in the odml list; offset is that of the payload.
struct ExtendedHeaderView {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t dwTotalFrames = 0;
};

// "strh"; offset is that of the payload.
struct StreamHeaderView {
    uint64_t offset = 0;
    uint32_t fccType = 0, fccHandler = 0, dwFlags = 0;
    uint16_t wPriority = 0, wLanguage = 0;
    uint32_t dwInitialFrames = 0, dwScale = 0, dwRate = 0, dwStart = 0, dwLength = 0,
             dwSuggestedBufferSize = 0, dwQuality = 0, dwSampleSize = 0;
    int16_t left = 0, top = 0, right = 0, bottom = 0;  // rcFrame
};

// One super index entry; offset is that of the entry.
struct SuperIndexEntryView {
    uint64_t offset = 0;
    uint64_t qwOffset = 0;
    uint32_t dwSize = 0;
    uint32_t dwDuration = 0;
};

// "indx"; offset is that of the chunk header. `entries` holds the
// entries in use (as many as fit when nEntriesInUse claims more).
struct SuperIndexView {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint16_t wLongsPerEntry = 0;
    uint8_t bIndexSubType = 0, bIndexType = 0;
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    std::vector<SuperIndexEntryView> entries;
    // Entry k; fails the test and gives an empty entry when there is none.
    const SuperIndexEntryView& entry(size_t k) const;
};

// One standard index entry; offset is that of the entry.
struct StdIndexEntryView {
    uint64_t offset = 0;
    uint32_t dwOffset = 0;
    uint32_t dwSize = 0;
    bool key() const { return (dwSize & 0x80000000u) == 0; }
    uint32_t chunkSize() const { return dwSize & 0x7FFFFFFFu; }
};

// "ix##" as pointed to by a super index entry; offset is that of the
// chunk header.
struct StdIndexView {
    uint64_t offset = 0;
    uint32_t id = 0;
    uint32_t size = 0;
    uint16_t wLongsPerEntry = 0;
    uint8_t bIndexSubType = 0, bIndexType = 0;
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    uint64_t qwBaseOffset = 0;
    std::vector<StdIndexEntryView> entries;
    const StdIndexEntryView& entry(size_t j) const;
    // The header offset of the data chunk entry j lists.
    uint64_t chunkOffset(size_t j) const { return qwBaseOffset + entry(j).dwOffset - 8; }
};

// One "strl" list.
struct StreamView {
    ChunkView list;  // the strl list itself (bytes unset)
    StreamHeaderView strh;
    bool hasStrf = false, hasStrn = false, hasIndx = false;
    ChunkView strf, strn;
    SuperIndexView indx;
    std::vector<ChunkView> extra;  // the chunks after the super index
    std::vector<StdIndexView> ix;  // one per super index entry in use
};

// One RIFF ("AVI " or "AVIX") with its movi list.
struct RiffView {
    uint64_t offset = 0;
    uint32_t size = 0;
    std::string form;
    uint64_t moviOffset = 0;  // of the movi list header; 0 without one
    uint32_t moviSize = 0;
    std::vector<ChunkView> moviChunks;  // bytes unset
};

class AviFileView {
public:
    // Decodes `bytes`. When something does not add up, error() says what
    // and the view holds what was found before it.
    static AviFileView Parse(const std::string& bytes);

    const std::string& error() const { return error_; }
    const std::vector<WalkChunk>& top() const { return top_; }

    const MainHeaderView& avih() const { return avih_; }
    bool hasDmlh() const { return hasDmlh_; }
    const ExtendedHeaderView& dmlh() const { return dmlh_; }
    uint64_t hdrlOffset() const { return hdrlOffset_; }
    uint32_t hdrlSize() const { return hdrlSize_; }

    size_t streamCount() const { return streams_.size(); }
    // Each fails the test and gives an empty value when there is no such
    // stream or index.
    const StreamView& stream(size_t s) const;
    const StreamHeaderView& strh(size_t s) const { return stream(s).strh; }
    const SuperIndexView& indx(size_t s) const { return stream(s).indx; }
    const std::string& strf(size_t s) const { return stream(s).strf.bytes; }
    const std::string& strn(size_t s) const { return stream(s).strn.bytes; }
    const StdIndexView& ix(size_t s, size_t k) const;

    const std::vector<RiffView>& riffs() const { return riffs_; }
    const RiffView& riff(size_t r) const;
    bool hasExtn() const { return hasExtn_; }
    const std::vector<ChunkView>& extn() const { return extn_; }

private:
    std::string error_;
    std::vector<WalkChunk> top_;
    MainHeaderView avih_;
    bool hasDmlh_ = false;
    ExtendedHeaderView dmlh_;
    uint64_t hdrlOffset_ = 0;
    uint32_t hdrlSize_ = 0;
    std::vector<StreamView> streams_;
    std::vector<RiffView> riffs_;
    bool hasExtn_ = false;
    std::vector<ChunkView> extn_;
};

}  // namespace kelvra::avi::testing
