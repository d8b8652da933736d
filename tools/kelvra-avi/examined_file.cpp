// ExaminedFile: the unshared open and the size.
#include "examined_file.h"

#include "platform/file.h"
#include "platform/text.h"

namespace kelvra::tool {

HRESULT ExaminedFile::Open(const std::string& path) {
    std::u16string wide;
    KELVRA_RETURN_IF_FAILED(avi::platform::Utf8ToUtf16(path.c_str(), &wide));
    KELVRA_RETURN_IF_FAILED(file_.OpenUnshared(wide.c_str()));
    // The size is taken once: a file that a writer still holds may grow afterwards, and size()
    // goes on giving this value.
    return source_.Size(&size_);
}

bool ExaminedFile::BeingWritten(const std::string& path) {
    namespace platform = avi::platform;
    platform::File probe;
    const HRESULT hr = probe.Open(path, platform::kAccessRead, platform::kShareRead,
                                  platform::kOpenExisting, platform::kAttributeNormal);
    // Other failures, such as a missing file, also give false, so false does not promise that the
    // path can be opened.
    return hr == KELVRA_HRESULT_FROM_SYSTEM(32);
}

}  // namespace kelvra::tool
