// AviFile_Reader: opening a finished file, stream lookup by type, and
// file-level data chunks.
#include "interface/avi_file_reader.h"

#include <algorithm>
#include <memory>

#include "interface/avi_stream_reader.h"
#include "layout/avi_layout.h"
#include "layout/recording_marks.h"
#include "platform/file.h"
#include "riff/little_endian.h"

namespace kelvra::avi {

AviFile_Reader::~AviFile_Reader() = default;

HRESULT AviFile_Reader::Open(const char16_t* name) {
    KELVRA_RETURN_IF_FAILED(riffFile_.Open(name, platform::kAccessRead, platform::kShareRead,
                                           platform::kOpenExisting, platform::kAttributeNormal));
    // The parser opens the file once more with the same values and closes
    // that handle when it is destroyed, right after the parse. A failed
    // parse leaves the file open; the entry table destroys the handle.
    AviFileOffsetParser parser;
    KELVRA_RETURN_IF_FAILED(parser.Parse(riffFile_, &offsets_));
    return FindTrust();
}

HRESULT AviFile_Reader::FindTrust() {
    trust_ = IndexTrust{};
    trust_.finished = offsets_.finished;
    if (offsets_.finished || offsets_.avihOffset == 0) return S_OK;
    // A recording's durable mark, in an avih chunk that holds it.
    uint8_t header[ChunkHeader::kSize];
    KELVRA_RETURN_IF_FAILED(
        ReadAt(riffFile_, static_cast<int64_t>(offsets_.avihOffset), header, sizeof header));
    if (ChunkHeader::Decode(header).size != MainHeader::kPayloadSize) return S_OK;
    uint8_t mark[DurableMark::kSize];
    KELVRA_RETURN_IF_FAILED(ReadAt(riffFile_, DurableMark::At(static_cast<int64_t>(offsets_.avihOffset)),
                                   mark, sizeof mark));
    trust_.durableEnd = DurableMark::Decode(mark).dataEnd;
    return S_OK;
}

HRESULT ReadDataChunk(RiffFile& file, const std::vector<uint64_t>& offsets, uint32_t ckid,
                      void* data, int32_t* pcbData) {
    if (pcbData == nullptr) return E_POINTER;
    for (const uint64_t offset : offsets) {
        uint8_t bytes[ChunkHeader::kSize];
        KELVRA_RETURN_IF_FAILED(ReadAt(file, static_cast<int64_t>(offset), bytes, sizeof bytes));
        const ChunkHeader header = ChunkHeader::Decode(bytes);
        if (header.id != ckid) continue;
        if (data == nullptr) {
            *pcbData = static_cast<int32_t>(header.size);
            return S_OK;
        }
        // A negative capacity is no capacity at all, not a huge one.
        if (*pcbData < 0) return E_INVALIDARG;
        const uint32_t n = std::min(static_cast<uint32_t>(*pcbData), header.size);
        KELVRA_RETURN_IF_FAILED(ReadExact(file, data, n));
        *pcbData = static_cast<int32_t>(n);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT AviFile_Reader::ReadData(uint32_t ckid, void* data, int32_t* pcbData) {
    return ReadDataChunk(riffFile_, offsets_.dataChunkOffsets, ckid, data, pcbData);
}

HRESULT AviFile_Reader::FindStream(uint32_t fccType, uint32_t nth, AviStreamInfoOffsets* record,
                                   uint16_t* number, uint32_t* type) {
    // Chunk ids carry two decimal digits, so a stream list from
    // kMaxStreams on names no chunk and is not handed out.
    const size_t lists = std::min<size_t>(offsets_.strlOffsets.size(), kMaxStreams);
    if (fccType == 0 && nth >= lists) return E_INVALIDARG;
    uint32_t seen = 0;
    for (size_t i = fccType == 0 ? nth : 0; i < lists; ++i) {
        AviStreamInfoOffsetParser parser;
        KELVRA_RETURN_IF_FAILED(parser.Parse(riffFile_, offsets_.strlOffsets[i], record));
        // A stream list without a stream header has no type to match.
        if (record->strhOffset == 0) {
            if (fccType == 0) return E_INVALIDARG;
            continue;
        }
        uint8_t bytes[4];
        const auto typeAt = ChunkPayloadAt(static_cast<int64_t>(record->strhOffset));
        KELVRA_RETURN_IF_FAILED(ReadAt(riffFile_, typeAt, bytes, sizeof bytes));
        const uint32_t found = le::Get32(bytes);
        if (fccType != 0 && found != fccType) continue;
        if (fccType != 0 && seen++ != nth) continue;
        *number = static_cast<uint16_t>(i);
        *type = found;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT AviFile_Reader::GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream) {
    if (ppStream == nullptr) return E_POINTER;
    *ppStream = nullptr;
    auto stream = std::make_unique<AviStream_Reader>(this);
    uint16_t number = 0;
    uint32_t type = 0;
    KELVRA_RETURN_IF_FAILED(FindStream(fccType, nth, &stream->headerRecord_, &number, &type));
    // The sample size is learnt here, so that no later read pays for it.
    KELVRA_RETURN_IF_FAILED(stream->LearnSampleSize());
    if (stream->headerRecord_.indxOffset == 0 && offsets_.idx1Offset != 0 &&
        !offsets_.moviOffsets.empty()) {
        // No OpenDML index: the stream is read through the legacy index of
        // the first RIFF, which points into its movi list.
        KELVRA_RETURN_IF_FAILED(stream->walker_.OpenLegacy(
            riffFile_, offsets_.idx1Offset, offsets_.moviOffsets.front(), stream->sampleSize_,
            number, type));
    } else {
        KELVRA_RETURN_IF_FAILED(
            stream->walker_.Open(riffFile_, stream->headerRecord_, number, type, trust_));
    }
    stream->indexOpen_ = true;
    *ppStream = stream.release();
    return S_OK;
}

HRESULT AviFile_Reader::Close() {
    if (!riffFile_.IsOpen()) return E_INVALIDARG;
    riffFile_.Close();
    return S_OK;
}

}  // namespace kelvra::avi
