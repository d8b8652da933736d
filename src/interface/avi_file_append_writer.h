// AviFile_AppendWriter: the file handle that reopens a finished file and
// replaces its trailer with the file-level data chunks given to it. All
// the work happens when it is released: the scan of the existing file,
// then the new "EXTN" and "END " RIFFs.
#pragma once

#include "append/avi_append_writer.h"
#include "interface/avi_file_writer_base.h"

namespace kelvra::avi {

class AviFile_AppendWriter : public AviFile_WriterBase {
public:
    AviFile_AppendWriter();
    ~AviFile_AppendWriter() override;

    // Opens the existing file for reading and writing, sharing both.
    // Nothing is read yet.
    [[nodiscard]] HRESULT Open(const char16_t* name) override;

private:
    AviWriter& Engine() override { return engine_; }
    bool EngineReady() const override { return scanned_; }
    // Scans the file, then finishes it; the scan's failure (nothing
    // written) or Finish's.
    [[nodiscard]] HRESULT FinishFile() override;

    bool scanned_ = false;
    AviAppendWriter engine_;
};

}  // namespace kelvra::avi
