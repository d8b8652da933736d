// AviFile_RandomAccessWriter: the file handle through which a host
// creates a new AVI 2.0 file. It owns the file, the writer engine, the
// stream descriptions and the file-level data chunks, and the lock that
// makes every operation of the file and of its streams atomic, so several
// host threads may feed different streams of one file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "interface/avi_file.h"
#include "platform/mutex.h"
#include "riff/chunk_buffer.h"
#include "riff/riff_file.h"
#include "writer/avi_random_access_writer.h"
#include "writer/stream_record.h"

namespace kelvra::avi {

class AviStream_RandomAccessWriter;

class AviFile_RandomAccessWriter : public AviFile {
public:
    // The RIFF size limits are the layout's; tests may pass smaller ones.
    explicit AviFile_RandomAccessWriter(uint32_t firstRiffLimit = kFirstRiffLimit,
                                        uint32_t avixRiffLimit = kAvixRiffLimit);
    ~AviFile_RandomAccessWriter() override;

    // Creates the file (an existing one is truncated), read and write
    // access, sharing reading only. Nothing is written yet.
    HRESULT Open(const char16_t* name) override;
    // Registers a file-level data chunk; the bytes are not copied and are
    // read when the file is finished.
    HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData) override;
    HRESULT CreateStreamA(const AVISTREAMINFOA* psi, AviStream** ppStream) override;
    HRESULT CreateStreamW(const AVISTREAMINFOW* psi, AviStream** ppStream) override;
    HRESULT UpdateHeaders() override;
    HRESULT Flush() override;
    // Lays out the header area if no sample was written, finishes the file
    // and frees the stream descriptions. Returns the first failure of those
    // steps; the file is closed either way, and a later Close returns 0.
    HRESULT Close() override;

private:
    friend class AviStream_RandomAccessWriter;

    template <class Info>
    HRESULT CreateStream(const Info* psi, AviStream** ppStream);
    // Under the lock: lays out the header area once.
    HRESULT EnsureHeaderLaidOut();

    platform::Mutex lock;
    RiffFile riffFile;
    bool headerLaidOut = false;
    bool closed = false;  // Close has finished the file
    AviRandomAccessWriter engine;
    std::vector<StreamRecord> streamRecords;
    std::vector<std::unique_ptr<FileDataChunk>> fileChunks;
};

}  // namespace kelvra::avi
