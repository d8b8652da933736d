// AviFile_Reader: the file handle of the index-based reader. It opens a
// finished file read-only, finds its structure once, hands out stream
// handles selected by stream type and place and reads file-level data chunks back
// by FOURCC. It writes nothing and takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "interface/avi_file.h"
#include "reader/avi_file_offset_parser.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "reader/avi_super_index_stream.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

class AviStream_Reader;

class AviFile_Reader : public AviFile {
public:
    AviFile_Reader() = default;
    ~AviFile_Reader() override;

    // Opens `name` read-only, sharing reading only, and finds its
    // structure. The system error of the open (0x80070020 while a writer
    // holds the file), or E_AVI_BADFORMAT when the structure does not add
    // up.
    [[nodiscard]] HRESULT Open(const char16_t* name) override;
    // The first file-level data chunk with FOURCC `ckid`: its size in
    // `*pcbData` when `data` is null, otherwise up to `*pcbData` of its
    // bytes, with `*pcbData` set to the number delivered. E_POINTER for a
    // null `pcbData`, E_INVALIDARG when no chunk has that FOURCC or for a
    // negative capacity, E_AVI_BADFORMAT for a chunk cut short.
    [[nodiscard]] HRESULT ReadData(uint32_t ckid, void* data, int32_t* pcbData) override;
    // A new stream handle on the stream of type `fccType` that comes `nth`
    // (from 0) among the file's streams of that type, standing at its
    // first sample; `fccType` 0 counts every stream list, so `nth` is then
    // the stream number. E_INVALIDARG when fewer streams have that type
    // (none at all included), for a stream list without a stream header
    // picked by number, and for streams numbered kMaxStreams or more
    // (their chunk ids cannot name them); the walker's code when its index
    // does not open (E_AVI_BADFORMAT, or E_AVI_NOMORESAMPLES for a stream
    // without samples). On failure `*ppStream` is null and nothing is
    // handed out.
    [[nodiscard]] HRESULT GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream) override;
    // Closes the file; E_INVALIDARG when it is not open.
    [[nodiscard]] HRESULT Close() override;

protected:
    friend class AviStream_ReaderBase;

    // Fills `*record` with the stream list of the stream of type `fccType`
    // (0: any) that comes `nth` among the streams of that type, `*number`
    // with its stream number and `*type` with its type. Stream lists
    // without a stream header have no type: a type passes over them, type
    // 0 counts them and refuses one when it is picked. E_INVALIDARG when
    // there is no such stream below kMaxStreams; the parser's or a read's
    // failure.
    [[nodiscard]] HRESULT FindStream(uint32_t fccType, uint32_t nth, AviStreamInfoOffsets* record,
                                     uint16_t* number, uint32_t* type);
    // Sets trust_ from the parsed file: whether it is finished, and a
    // recording's durable mark. A failed read's code.
    [[nodiscard]] HRESULT FindTrust();

    RiffFile riffFile_;
    AviFileOffsets offsets_;
    // How far the indexes can be read as they stand (found at Open).
    IndexTrust trust_;
};

// Reads the first chunk of `offsets` whose FOURCC is `ckid` through `file`:
// the ReadData of the reader's file and stream handles.
[[nodiscard]] HRESULT ReadDataChunk(RiffFile& file, const std::vector<uint64_t>& offsets,
                                    uint32_t ckid, void* data, int32_t* pcbData);

}  // namespace kelvra::avi
