// AviFile_AppendWriter: opening an existing file and replacing its trailer
// when it is released.
#include "interface/avi_file_append_writer.h"

#include "platform/file.h"

namespace kelvra::avi {

AviFile_AppendWriter::AviFile_AppendWriter() { engine_.SetFileDataChunks(&fileChunks_); }

AviFile_AppendWriter::~AviFile_AppendWriter() = default;

HRESULT AviFile_AppendWriter::Open(const char16_t* name) {
    scanned_ = false;
    return riffFile_.Open(name, platform::kAccessRead | platform::kAccessWrite,
                          platform::kShareRead | platform::kShareWrite, platform::kOpenExisting,
                          platform::kAttributeNormal | platform::kFlagRandomAccess);
}

HRESULT AviFile_AppendWriter::FinishFile() {
    // A file the scan refuses is left as it was: nothing is written.
    if (!scanned_) {
        KELVRA_RETURN_IF_FAILED(engine_.ScanExisting(riffFile_));
        scanned_ = true;
    }
    return engine_.Finish();
}

}  // namespace kelvra::avi
