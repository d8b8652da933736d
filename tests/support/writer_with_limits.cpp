// The writer handle with chosen RIFF limits, handed out once it is open.
#include "support/writer_with_limits.h"

#include <memory>

#include "interface/avi_file_random_access_writer.h"
#include "platform/result.h"
#include "platform/text.h"

namespace kelvra::avi::testing {

HRESULT CreateWriterWithLimits(const std::string& path, RiffLimits limits, PAVIFILE* file) {
    if (file == nullptr) return E_POINTER;
    auto handle = std::make_unique<AviFile_RandomAccessWriter>(limits);
    std::u16string wide;
    KELVRA_RETURN_IF_FAILED(platform::Utf8ToUtf16(path.c_str(), &wide));
    KELVRA_RETURN_IF_FAILED(handle->Open(wide.c_str()));
    *file = reinterpret_cast<PAVIFILE>(static_cast<AviFile*>(handle.release()));
    return S_OK;
}

}  // namespace kelvra::avi::testing
