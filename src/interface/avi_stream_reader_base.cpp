// AviStream_ReaderBase: stream information, format and data chunks read
// through the file handle.
#include "interface/avi_stream_reader_base.h"

#include <algorithm>
#include <string>

#include "interface/avi_file_reader.h"
#include "interface/stream_info.h"
#include "layout/avi_layout.h"

namespace kelvra::avi {

namespace {

// One less than the 64 characters of a description's szName, so the longest name still leaves room
// for its terminating zero.
constexpr uint32_t kMaxStoredName = 63;  // bytes of a name a description holds

}  // namespace

HRESULT AviStream_ReaderBase::ReadStreamHeader(StreamHeader* out) {
    uint8_t strh[StreamHeader::kChunkSize];
    // One read takes the 8-byte chunk header and the 56-byte payload together, so the size check
    // below runs on bytes already in memory.
    KELVRA_RETURN_IF_FAILED(ReadAt(file_->riffFile_, static_cast<int64_t>(headerRecord_.strhOffset),
                                   strh, sizeof strh));
    const std::span<const uint8_t> bytes(strh);
    // A shorter chunk would have its header read from whatever follows it.
    if (ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(bytes)).size < StreamHeader::kPayloadSize)
        return E_AVI_BADFORMAT;
    *out = StreamHeader::DecodePayload(FixedSpan<StreamHeader::kPayloadSize>(bytes, ChunkHeader::kSize));
    return S_OK;
}

template <class Description>
HRESULT AviStream_ReaderBase::FillInfo(Description* psi) {
    if (psi == nullptr) return E_POINTER;
    RiffFile& f = file_->riffFile_;
    StreamHeader header;
    KELVRA_RETURN_IF_FAILED(ReadStreamHeader(&header));
    std::string name;
    // Offset 0 means the stream list has no name chunk; the name then stays empty and the
    // description is still filled.
    if (headerRecord_.strnOffset != 0) {
        uint8_t strn[ChunkHeader::kSize];
        KELVRA_RETURN_IF_FAILED(
            ReadAt(f, static_cast<int64_t>(headerRecord_.strnOffset), strn, sizeof strn));
        // The stored size is capped before it sizes the string, so a damaged size cannot ask for a
        // huge buffer: 200 gives 63 bytes, 12 gives 12. ReadExact takes no offset and carries on
        // right behind the chunk header.
        name.resize(std::min(ChunkHeader::Decode(strn).size, kMaxStoredName));
        KELVRA_RETURN_IF_FAILED(ReadExact(f, name.data(), static_cast<uint32_t>(name.size())));
    }
    FillStreamInfo(header, name, psi);
    return S_OK;
}

HRESULT AviStream_ReaderBase::InfoA(AVISTREAMINFOA* psi) { return FillInfo(psi); }

HRESULT AviStream_ReaderBase::InfoW(AVISTREAMINFOW* psi) { return FillInfo(psi); }

HRESULT AviStream_ReaderBase::ReadFormat(void* format, int32_t* pcbFormat) {
    if (pcbFormat == nullptr) return E_POINTER;
    // Without a format chunk the offset would name the file's own header.
    if (headerRecord_.strfOffset == 0) return E_AVI_BADFORMAT;
    RiffFile& f = file_->riffFile_;
    uint8_t bytes[ChunkHeader::kSize];
    KELVRA_RETURN_IF_FAILED(
        ReadAt(f, static_cast<int64_t>(headerRecord_.strfOffset), bytes, sizeof bytes));
    const uint32_t size = ChunkHeader::Decode(bytes).size;
    if (format == nullptr) {
        *pcbFormat = static_cast<int32_t>(size);
        return S_OK;
    }
    // Checked before the cast below: -1 would turn into 4294967295 and pass as room for the whole
    // format.
    if (*pcbFormat < 0) return E_INVALIDARG;
    // A short buffer is no error: room for 20 bytes of a 40-byte format delivers 20 and returns
    // S_OK.
    const uint32_t n = std::min(static_cast<uint32_t>(*pcbFormat), size);
    KELVRA_RETURN_IF_FAILED(ReadExact(f, format, n));
    *pcbFormat = static_cast<int32_t>(n);
    return S_OK;
}

HRESULT AviStream_ReaderBase::ReadData(uint32_t ckid, void* data, int32_t* pcbData) {
    return ReadDataChunk(file_->riffFile_, headerRecord_.dataChunkOffsets, ckid, data, pcbData);
}

}  // namespace kelvra::avi
