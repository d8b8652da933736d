// AviFile_RandomAccessWriter: the file handle through which a host
// creates a new AVI 2.0 file. It owns the file, the writer engine, the
// stream descriptions and the file-level data chunks, and the lock that
// makes every operation of the file and of its streams atomic, so several
// host threads may feed different streams of one file.
#pragma once

#include <cstdint>
#include <vector>

#include "interface/avi_file_writer_base.h"
#include "writer/avi_random_access_writer.h"
#include "writer/stream_record.h"

namespace kelvra::avi {

class AviStream_RandomAccessWriter;

class AviFile_RandomAccessWriter : public AviFile_WriterBase {
public:
    // The RIFF size limits are the layout's; tests may pass smaller ones.
    explicit AviFile_RandomAccessWriter(RiffLimits limits = {kFirstRiffLimit, kAvixRiffLimit});
    ~AviFile_RandomAccessWriter() override;

    // Creates the file (an existing one is truncated), read and write
    // access, sharing reading only. Nothing is written yet.
    [[nodiscard]] HRESULT Open(const char16_t* name) override;
    // A new stream with the next stream number. E_INVALIDARG once 100
    // streams exist (chunk ids carry two decimal digits) or when the
    // stream's header list would not fit the header area's 32-bit sizes.
    [[nodiscard]] HRESULT CreateStreamA(const AVISTREAMINFOA* psi, AviStream** ppStream) override;
    [[nodiscard]] HRESULT CreateStreamW(const AVISTREAMINFOW* psi, AviStream** ppStream) override;

private:
    friend class AviStream_RandomAccessWriter;

    AviWriter& Engine() override { return engine_; }
    bool EngineReady() const override { return headerLaidOut_; }
    // Lays out the header area if no sample was written, then finishes.
    [[nodiscard]] HRESULT FinishFile() override;
    void ReleaseRecords() override { streamRecords_.clear(); }

    template <class Info>
    [[nodiscard]] HRESULT CreateStream(const Info* psi, AviStream** ppStream);
    // Under the lock: lays out the header area once.
    [[nodiscard]] HRESULT EnsureHeaderLaidOut();
    // Under the lock: E_INVALIDARG unless the header area of the records,
    // grown by `growth` bytes, still fits its 32-bit sizes.
    [[nodiscard]] HRESULT CheckHeaderAreaGrowth(int64_t growth) const;

    bool headerLaidOut_ = false;
    AviRandomAccessWriter engine_;
    std::vector<StreamRecord> streamRecords_;
};

}  // namespace kelvra::avi
