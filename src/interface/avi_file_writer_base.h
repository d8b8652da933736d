// AviFile_WriterBase: what the writer file handles share, in one form:
// the lock, the file, the file-level data chunks and their one owner, the
// header update and flush, and the way Close reports. A derived handle
// says whether its engine is ready to write and how its file is finished.
#pragma once

#include <cstdint>
#include <vector>

#include "interface/avi_file.h"
#include "platform/mutex.h"
#include "riff/chunk_buffer.h"
#include "riff/riff_file.h"
#include "writer/avi_writer.h"

namespace kelvra::avi {

class AviFile_WriterBase : public AviFile {
public:
    // Records a file-level data chunk for the "EXTN" RIFF. E_POINTER for
    // null `data`; E_INVALIDARG for a negative size, or when the chunk
    // would take the "EXTN" RIFF's size past 0xFFFFFFFF. The bytes are not
    // copied: they are read when the file is finished, so they must stay
    // valid until AVIFileRelease has returned.
    [[nodiscard]] HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData) override;
    // Brings sizes and counters up to date in place; 0 and nothing written
    // while the engine is not ready (no header area yet), E_AVI_WRITEFAULT
    // and nothing written for a file cut shorter than the data written to
    // it.
    [[nodiscard]] HRESULT UpdateHeaders() override;
    // Makes everything written so far durable: checks the file (the
    // engine's CheckDataPresent: E_AVI_WRITEFAULT for a file cut under the
    // writer), syncs it, then, for a file the engine lays out, writes the
    // durable mark for the data end the sync covered and syncs again. The
    // lock is held only to check the file, to take the end and to write
    // the mark, never during a sync, so samples go on being written
    // meanwhile. After a sync that failed, this and every later Flush,
    // UpdateHeaders and Close report that failure.
    [[nodiscard]] HRESULT Flush() override;
    // Finishes the file once and closes it. Returns E_INVALIDARG when the
    // file was never opened, otherwise the first failure of finishing;
    // the file ends closed either way, and a later Close returns 0, so a
    // handle whose Close failed can still be released. After a failed
    // sync the file is left unfinished (no trailer goes over data that
    // may have been lost) and the later Close reports the failure again,
    // as its last word: FreedOnFailedClose.
    [[nodiscard]] HRESULT Close() override;
    bool FreedOnFailedClose() const override;

protected:
    AviFile_WriterBase() = default;

    // The engine, which the derived handle owns.
    virtual AviWriter& Engine() = 0;
    // True once the engine can write (its header area is laid out, or the
    // existing file was scanned).
    virtual bool EngineReady() const = 0;
    // Under the lock, with the file open: makes the engine ready if it is
    // not and finishes the file. Returns the first failure.
    [[nodiscard]] virtual HRESULT FinishFile() = 0;
    // After FinishFile: frees what the handle keeps for the file.
    virtual void ReleaseRecords() {}

    platform::Mutex lock_;
    RiffFile riffFile_;
    // One per WriteData call, in call order; the engine reads this list.
    std::vector<FileDataChunk> fileChunks_;

private:
    bool closed_ = false;    // Close has finished the file
    HRESULT closeFailure_ = S_OK;  // the sync failure Close met, reported again
    uint64_t extnSize_ = 4;  // the "EXTN" RIFF's size field with every chunk so far
};

}  // namespace kelvra::avi
