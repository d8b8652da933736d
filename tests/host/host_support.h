// What the host tests share: the library loaded with dlopen the way a
// host loads it (the test program does not link it) and the operations
// they call resolved from its exported variables. Scratch directories,
// file reads and the file view come from the shared test support, which
// holds none of the library's internals.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::host {

// The shared test support's names the host tests use.
using avi::testing::AviFileView;
using avi::testing::ChunkView;
using avi::testing::FourccOf;
using avi::testing::FourccString;
using avi::testing::Get16;
using avi::testing::Get32;
using avi::testing::Payload;
using avi::testing::ReadWholeFile;
using avi::testing::TempDir;

// The names of the 32 exported variables.
inline const std::vector<std::string>& ExportNames() {
    static const std::vector<std::string> names = {
        "AVIFileInit",
        "AVIFileExit",
        "AVIFileOpenW",
        "AVIFileOpenA",
        "AVIFileRelease",
        "AVIFileWriteData",
        "AVIFileReadData",
        "AVIFileCreateStreamW",
        "AVIFileCreateStreamA",
        "AVIFileGetStream",
        "AVIStreamInfoW",
        "AVIStreamInfoA",
        "AVIStreamSetFormat",
        "AVIStreamReadFormat",
        "AVIStreamWriteData",
        "AVIStreamReadData",
        "AVIStreamWrite",
        "AVIStreamRead",
        "AVIStreamRelease",
        "AVIFileCreateRandomAccessWriterW",
        "AVIFileCreateRandomAccessWriterA",
        "AVIFileCreateForwardReaderW",
        "AVIFileCreateForwardReaderA",
        "AVIFileCreateAppendWriterW",
        "AVIFileCreateAppendWriterA",
        "AVIFileUpdateHeaders",
        "AVIFileFlush",
        "AVIFileRepairW",
        "AVIFileRepairA",
        "AVIStreamPeek",
        "AVIStreamWriteExt",
        "AVIStreamReadExt",
    };
    return names;
}

// The operations the host tests call.
struct Table {
    PFN_AVIFileInit FileInit = nullptr;
    PFN_AVIFileExit FileExit = nullptr;
    PFN_AVIFileRelease FileRelease = nullptr;
    PFN_AVIFileCreateRandomAccessWriterA FileCreateRandomAccessWriterA = nullptr;
    PFN_AVIFileCreateRandomAccessWriterW FileCreateRandomAccessWriterW = nullptr;
    PFN_AVIFileCreateStreamA FileCreateStreamA = nullptr;
    PFN_AVIFileCreateStreamW FileCreateStreamW = nullptr;
    PFN_AVIFileWriteData FileWriteData = nullptr;
    PFN_AVIFileUpdateHeaders FileUpdateHeaders = nullptr;
    PFN_AVIStreamSetFormat StreamSetFormat = nullptr;
    PFN_AVIStreamWrite StreamWrite = nullptr;
    PFN_AVIStreamRead StreamRead = nullptr;
    PFN_AVIStreamWriteExt StreamWriteExt = nullptr;
    PFN_AVIStreamReadExt StreamReadExt = nullptr;
    PFN_AVIStreamRelease StreamRelease = nullptr;
};

struct Library {
    void* handle = nullptr;
    std::string error;  // empty when loaded and every operation resolved
    Table table;
};

// Copies the function pointer stored in the variable `name` into `*out`.
template <class Fn>
bool ResolveVariable(void* handle, const char* name, Fn* out) {
    void* variable = dlsym(handle, name);
    if (variable == nullptr) return false;
    std::memcpy(out, variable, sizeof(Fn));
    return *out != nullptr;
}

// The library, loaded on first use and kept for the whole test program.
inline const Library& LoadedLibrary() {
    static const Library library = [] {
        Library l;
        l.handle = dlopen(KELVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (l.handle == nullptr) {
            l.error = std::string("dlopen failed: ") + dlerror();
            return l;
        }
        Table& t = l.table;
        const bool ok = ResolveVariable(l.handle, "AVIFileInit", &t.FileInit) &&
                        ResolveVariable(l.handle, "AVIFileExit", &t.FileExit) &&
                        ResolveVariable(l.handle, "AVIFileRelease", &t.FileRelease) &&
                        ResolveVariable(l.handle, "AVIFileCreateRandomAccessWriterA",
                                        &t.FileCreateRandomAccessWriterA) &&
                        ResolveVariable(l.handle, "AVIFileCreateRandomAccessWriterW",
                                        &t.FileCreateRandomAccessWriterW) &&
                        ResolveVariable(l.handle, "AVIFileCreateStreamA", &t.FileCreateStreamA) &&
                        ResolveVariable(l.handle, "AVIFileCreateStreamW", &t.FileCreateStreamW) &&
                        ResolveVariable(l.handle, "AVIFileWriteData", &t.FileWriteData) &&
                        ResolveVariable(l.handle, "AVIFileUpdateHeaders", &t.FileUpdateHeaders) &&
                        ResolveVariable(l.handle, "AVIStreamSetFormat", &t.StreamSetFormat) &&
                        ResolveVariable(l.handle, "AVIStreamWrite", &t.StreamWrite) &&
                        ResolveVariable(l.handle, "AVIStreamRead", &t.StreamRead) &&
                        ResolveVariable(l.handle, "AVIStreamWriteExt", &t.StreamWriteExt) &&
                        ResolveVariable(l.handle, "AVIStreamReadExt", &t.StreamReadExt) &&
                        ResolveVariable(l.handle, "AVIStreamRelease", &t.StreamRelease);
        if (!ok) l.error = "an operation the host tests call did not resolve";
        return l;
    }();
    return library;
}

}  // namespace kelvra::host
