// The exported entry table: 32 variables holding pointers to the
// operations, filled when the library is loaded. Each operation checks its
// arguments in a fixed order, creates a file handle or dispatches to one
// slot of a handle's interface, and maps the result: negative codes pass
// unchanged, anything else becomes 0. No exception leaves an operation.
#include "interface/entry_table.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "append/stopped_release.h"
#include "interface/avi_file.h"
#include "interface/avi_file_append_writer.h"
#include "interface/avi_file_forward_reader.h"
#include "interface/avi_file_random_access_writer.h"
#include "interface/avi_file_reader.h"
#include "interface/avi_stream.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/text.h"
#include "repair/avi_repair.h"
#include "riff/riff_file.h"

extern "C" {
// Gives hosts their way into the library through exported pointers that stay null until
// AttachEntryTable stores the addresses of the functions below. A file handle starts in
// CreateAndOpen, which is reached from the open and create operations, and ends in FileRelease.
// Stream handles come from the file handle's own CreateStream and GetStream calls and end in
// StreamRelease. A host handle is the object's address under another type, so each call casts it
// back and goes through the virtual interface. The host-facing bodies run inside Guarded, apart
// from the two trivial ones, FileInit and FileExit. The null initializers are constants, set
// before any load-time code runs, so they cannot overwrite the stored addresses.
KELVRA_AVI2_EXPORT PFN_AVIFileInit AVIFileInit = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileExit AVIFileExit = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileOpenW AVIFileOpenW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileOpenA AVIFileOpenA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileRelease AVIFileRelease = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileWriteData AVIFileWriteData = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileReadData AVIFileReadData = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateStreamW AVIFileCreateStreamW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateStreamA AVIFileCreateStreamA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileGetStream AVIFileGetStream = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamInfoW AVIStreamInfoW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamInfoA AVIStreamInfoA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamSetFormat AVIStreamSetFormat = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamReadFormat AVIStreamReadFormat = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamWriteData AVIStreamWriteData = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamReadData AVIStreamReadData = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamWrite AVIStreamWrite = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamRead AVIStreamRead = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamRelease AVIStreamRelease = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateRandomAccessWriterW AVIFileCreateRandomAccessWriterW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateRandomAccessWriterA AVIFileCreateRandomAccessWriterA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateForwardReaderW AVIFileCreateForwardReaderW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateForwardReaderA AVIFileCreateForwardReaderA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateAppendWriterW AVIFileCreateAppendWriterW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileCreateAppendWriterA AVIFileCreateAppendWriterA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileUpdateHeaders AVIFileUpdateHeaders = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileFlush AVIFileFlush = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileRepairW AVIFileRepairW = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIFileRepairA AVIFileRepairA = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamPeek AVIStreamPeek = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamWriteExt AVIStreamWriteExt = nullptr;
KELVRA_AVI2_EXPORT PFN_AVIStreamReadExt AVIStreamReadExt = nullptr;
}

namespace kelvra::avi {

namespace {

// Both bits have to be set for the writer; OpenChecked masks the mode with this value and compares
// the result with it, so either bit alone is refused.
constexpr uint32_t kModeCreateWrite = OF_CREATE | OF_WRITE;

// The cast adjusts no address, so it is only right for a handle made from a pointer of exactly
// type AviFile*, as CreateAndOpen does. Casting from a pointer to a derived class instead could
// give a wrong address. A null handle stays null, so callers check before they use the result.
AviFile* AsFile(PAVIFILE handle) { return reinterpret_cast<AviFile*>(handle); }
AviStream* AsStream(PAVISTREAM handle) { return reinterpret_cast<AviStream*>(handle); }

// Success codes other than 0, such as S_FALSE, are folded into S_OK, so a host that compares the
// result with 0 is not misled. Operations that must keep such a code do not call this.
[[nodiscard]] HRESULT MapResult(HRESULT hr) { return hr < 0 ? hr : S_OK; }

// Runs one operation so that no exception leaves the library. A container
// asked for more than the address space can hold throws length_error, not
// bad_alloc: a size read from a file asks that of a 32-bit process, and it
// is the same want of memory.
template <class Body>
[[nodiscard]] HRESULT Guarded(Body&& body) noexcept {
    // The function is noexcept, so an exception that got past these handlers would end the host's
    // process. The two memory handlers come before the catch-all because handlers are tried in
    // order; bad_alloc and length_error share no closer base than std::exception, so each needs
    // its own.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return kUnexpected;
    }
}

// AVIFileOpenW/A choose between the first two by their mode argument. The create operations fix
// one of the last three at compile time, so kReader is reached through mode 0 alone.
enum class FileKind { kReader, kRandomAccessWriter, kForwardReader, kAppendWriter };

// A new, unopened handle of the given kind; E_OUTOFMEMORY when there is no
// memory for it.
[[nodiscard]] HRESULT NewFileHandle(FileKind kind, AviFile** out) {
    // Starts null so that one test after the switch covers every kind. The nothrow form turns a
    // failed allocation of the object into null; an exception from a constructor would still
    // travel up to Guarded. `*out` is written only on success.
    AviFile* handle = nullptr;
    switch (kind) {
        case FileKind::kRandomAccessWriter:
            handle = new (std::nothrow) AviFile_RandomAccessWriter();
            break;
        case FileKind::kReader:
            handle = new (std::nothrow) AviFile_Reader();
            break;
        case FileKind::kForwardReader:
            handle = new (std::nothrow) AviFile_ForwardReader();
            break;
        case FileKind::kAppendWriter:
            handle = new (std::nothrow) AviFile_AppendWriter();
            break;
    }
    if (handle == nullptr) return E_OUTOFMEMORY;
    *out = handle;
    return S_OK;
}

// Creates a handle, opens it, and hands it out only if the open succeeded.
// A wide name is checked where a narrow one is converted: one that has no
// UTF-8 form names no file, whatever the handle.
[[nodiscard]] HRESULT CreateAndOpen(FileKind kind, const char16_t* name, PAVIFILE* ppFile) {
    // Comes before the allocation, so a malformed name is reported as such and no object is made
    // for it. Names converted by CreateAndOpenNarrow pass through here too.
    KELVRA_RETURN_IF_FAILED(platform::CheckUtf16(name));
    AviFile* created = nullptr;
    KELVRA_RETURN_IF_FAILED(NewFileHandle(kind, &created));
    // Takes ownership before Open, so both a failing return and an exception destroy the object.
    // Once Open has succeeded, release() gives ownership to the host, which must end it with
    // AVIFileRelease. On failure `*ppFile` is left as it was, so the host has to go by the result
    // and not by the pointer.
    std::unique_ptr<AviFile> handle(created);
    // A handle whose Open failed is destroyed and never reaches the host.
    KELVRA_RETURN_IF_FAILED(handle->Open(name));
    *ppFile = reinterpret_cast<PAVIFILE>(handle.release());
    return S_OK;
}

[[nodiscard]] HRESULT CreateAndOpenNarrow(FileKind kind, const char* name, PAVIFILE* ppFile) {
    // The converted name lives only until this function returns. Open therefore gets a pointer
    // that is good for the length of the call, and a handle that needs the name later has to keep
    // a copy.
    std::u16string wide;
    KELVRA_RETURN_IF_FAILED(platform::Utf8ToUtf16(name, &wide));
    return CreateAndOpen(kind, wide.c_str(), ppFile);
}

// ---- File operations ----------------------------------------------------

[[nodiscard]] HRESULT FileInit() { return S_OK; }
// Closes nothing: handles still open stay open, and the host has to release each one itself.
void FileExit() {}

// Turns the host's mode into a handle kind without touching the file system. The handler is tested
// before the mode, and only the refusal of a mode sets `*ppFile` to null.
[[nodiscard]] HRESULT OpenChecked(PAVIFILE* ppFile, uint32_t mode, const GUID* handler,
                                  FileKind* kind) {
    if (handler != nullptr) return E_NOTIMPL;
    // Tested as a whole value and not as a bit: any extra flag makes the mode nonzero, and without
    // both create and write bits it then ends in E_NOTIMPL.
    if (mode == 0) {
        *kind = FileKind::kReader;
        return S_OK;
    }
    // Further bits next to these two are accepted and ignored. OF_WRITE alone leaves only OF_WRITE
    // after the mask, which differs from the full value, so opening for writing without creating
    // is refused.
    if ((mode & kModeCreateWrite) == kModeCreateWrite) {
        *kind = FileKind::kRandomAccessWriter;
        return S_OK;
    }
    *ppFile = nullptr;
    return E_NOTIMPL;
}

[[nodiscard]] HRESULT FileOpenW(PAVIFILE* ppFile, const char16_t* name, uint32_t mode,
                                const GUID* handler) {
    // The body captures the arguments by reference, which is sound because Guarded runs it before
    // this function returns and does not keep it.
    return Guarded([&] {
        if (ppFile == nullptr || name == nullptr) return E_POINTER;
        FileKind kind{};
        KELVRA_RETURN_IF_FAILED(OpenChecked(ppFile, mode, handler, &kind));
        return CreateAndOpen(kind, name, ppFile);
    });
}

[[nodiscard]] HRESULT FileOpenA(PAVIFILE* ppFile, const char* name, uint32_t mode,
                                const GUID* handler) {
    return Guarded([&] {
        if (ppFile == nullptr || name == nullptr) return E_POINTER;
        FileKind kind{};
        // The mode is settled before the name is converted, so a call with both a refused mode and
        // an unconvertible name reports E_NOTIMPL.
        KELVRA_RETURN_IF_FAILED(OpenChecked(ppFile, mode, handler, &kind));
        return CreateAndOpenNarrow(kind, name, ppFile);
    });
}

[[nodiscard]] HRESULT FileRelease(PAVIFILE file) {
    return Guarded([&] {
        if (file == nullptr) return E_POINTER;
        AviFile* handle = AsFile(file);
        // On failure the handle stays alive and may be released again,
        // unless this is the second report of a failure it cannot get
        // past (a failed sync): then it is freed with that report.
        const bool freed = handle->FreedOnFailedClose();
        // `freed` has to be read before this call, since a Close that fails for the first time may
        // change the answer and the handle would then go with its first report. On a first failure
        // `freed` is false, the code is returned and the handle lives; on the second it is true,
        // so the object is deleted below and the same failure is still returned.
        const HRESULT hr = handle->Close();
        if (hr < 0 && !freed) return hr;
        // Reached after a successful Close or a final failure. From here the host's pointer is
        // dead and must not be released again.
        delete handle;
        return hr < 0 ? hr : S_OK;
    });
}

[[nodiscard]] HRESULT FileWriteData(PAVIFILE file, uint32_t ckid, const void* data,
                                    int32_t cbData) {
    return Guarded([&] {
        // Only the pointers are checked here; the size goes on as given, and judging a zero or
        // negative one is left to the handle.
        if (file == nullptr || data == nullptr) return E_POINTER;
        return MapResult(AsFile(file)->WriteData(ckid, data, cbData));
    });
}

[[nodiscard]] HRESULT FileReadData(PAVIFILE file, uint32_t ckid, void* data, int32_t* pcbData) {
    return Guarded([&] {
        // The buffer and its size pointer are passed on unchecked, so what a null in either means
        // is decided by the handle's ReadData.
        if (file == nullptr) return E_POINTER;
        return MapResult(AsFile(file)->ReadData(ckid, data, pcbData));
    });
}

[[nodiscard]] HRESULT FileCreateStreamW(PAVIFILE file, PAVISTREAM* ppStream,
                                        const AVISTREAMINFOW* psi) {
    return Guarded([&] {
        if (file == nullptr || ppStream == nullptr || psi == nullptr) return E_POINTER;
        // The cast lets the handle store its AviStream* straight into the host's variable, which
        // is what AsStream later expects to find there. Nothing is cleared here, so after a
        // failure the variable holds whatever the handle left in it.
        return MapResult(AsFile(file)->CreateStreamW(psi, reinterpret_cast<AviStream**>(ppStream)));
    });
}

[[nodiscard]] HRESULT FileCreateStreamA(PAVIFILE file, PAVISTREAM* ppStream,
                                        const AVISTREAMINFOA* psi) {
    return Guarded([&] {
        if (file == nullptr || ppStream == nullptr || psi == nullptr) return E_POINTER;
        return MapResult(AsFile(file)->CreateStreamA(psi, reinterpret_cast<AviStream**>(ppStream)));
    });
}

[[nodiscard]] HRESULT FileGetStream(PAVIFILE file, PAVISTREAM* ppStream, uint32_t fccType,
                                    int32_t lParam) {
    return Guarded([&] {
        if (file == nullptr || ppStream == nullptr) return E_POINTER;
        // Has to come before the cast to unsigned, where -1 would turn into 4294967295 and pass
        // for a very high stream number.
        if (lParam < 0) return E_INVALIDARG;
        return MapResult(AsFile(file)->GetStream(fccType, static_cast<uint32_t>(lParam),
                                                 reinterpret_cast<AviStream**>(ppStream)));
    });
}

// AVIFileCreateRandomAccessWriterW/A, AVIFileCreateForwardReaderW/A and
// AVIFileCreateAppendWriterW/A.
template <FileKind kind>
[[nodiscard]] HRESULT FileCreateW(PAVIFILE* ppFile, const char16_t* name) {
    return Guarded([&] {
        if (ppFile == nullptr || name == nullptr) return E_POINTER;
        return CreateAndOpen(kind, name, ppFile);
    });
}

// The kind is a template argument and not a parameter, so each instance has exactly the signature
// its table variable needs and its address can be stored directly.
template <FileKind kind>
[[nodiscard]] HRESULT FileCreateA(PAVIFILE* ppFile, const char* name) {
    return Guarded([&] {
        if (ppFile == nullptr || name == nullptr) return E_POINTER;
        return CreateAndOpenNarrow(kind, name, ppFile);
    });
}

[[nodiscard]] HRESULT FileUpdateHeaders(PAVIFILE file) {
    return Guarded([&] {
        if (file == nullptr) return E_POINTER;
        return MapResult(AsFile(file)->UpdateHeaders());
    });
}

[[nodiscard]] HRESULT FileFlush(PAVIFILE file) {
    return Guarded([&] {
        if (file == nullptr) return E_POINTER;
        return MapResult(AsFile(file)->Flush());
    });
}

// Hosts have no way to receive a report, so they get only the result code. Exceptions that
// RepairNamed does not catch itself are mapped by the Guarded call around both users of this
// function.
[[nodiscard]] HRESULT Repair(const char16_t* name) { return RepairNamed(name, nullptr); }

[[nodiscard]] HRESULT FileRepairW(const char16_t* name) {
    return Guarded([&] {
        if (name == nullptr) return E_POINTER;
        // An S_FALSE from the repair comes out as 0 here, unlike in the narrow form below, so the
        // two forms can give different success codes for the same file.
        return MapResult(Repair(name));
    });
}

[[nodiscard]] HRESULT FileRepairA(const char* name) {
    return Guarded([&] {
        if (name == nullptr) return E_POINTER;
        std::u16string wide;
        KELVRA_RETURN_IF_FAILED(platform::Utf8ToUtf16(name, &wide));
        // The narrow form passes the repair's own result through, S_FALSE
        // included.
        return Repair(wide.c_str());
    });
}

// ---- Stream operations --------------------------------------------------

[[nodiscard]] HRESULT StreamInfoW(PAVISTREAM stream, AVISTREAMINFOW* psi, int32_t cbInfo) {
    return Guarded([&] {
        if (stream == nullptr || psi == nullptr) return E_POINTER;
        // FillStreamInfo clears and fills a whole structure, so a smaller one would be written
        // past its end. The wide form is 204 bytes: a host that passes the narrow form's 140 gets
        // E_INVALIDARG, while a larger size is accepted and its extra bytes are not mentioned to
        // the handle.
        if (static_cast<uint32_t>(cbInfo) < sizeof(AVISTREAMINFOW)) return E_INVALIDARG;
        return MapResult(AsStream(stream)->InfoW(psi));
    });
}

[[nodiscard]] HRESULT StreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* psi, int32_t cbInfo) {
    return Guarded([&] {
        if (stream == nullptr || psi == nullptr) return E_POINTER;
        if (static_cast<uint32_t>(cbInfo) < sizeof(AVISTREAMINFOA)) return E_INVALIDARG;
        return MapResult(AsStream(stream)->InfoA(psi));
    });
}

[[nodiscard]] HRESULT StreamSetFormat(PAVISTREAM stream, int32_t lPos, const void* format,
                                      int32_t cbFormat) {
    return Guarded([&] {
        if (stream == nullptr || format == nullptr) return E_POINTER;
        // A stream has one format for its whole length, so position 0 is the only one that can be
        // named.
        if (lPos != 0) return E_INVALIDARG;
        return MapResult(AsStream(stream)->SetFormat(format, cbFormat));
    });
}

[[nodiscard]] HRESULT StreamReadFormat(PAVISTREAM stream, int32_t lPos, void* format,
                                       int32_t* pcbFormat) {
    return Guarded([&] {
        // A null `format` is let through because it is how a host asks for the size. The usual
        // order is one call with null, an allocation of `*pcbFormat` bytes, then a second call
        // with the buffer.
        if (stream == nullptr) return E_POINTER;
        if (lPos != 0) return E_INVALIDARG;
        return MapResult(AsStream(stream)->ReadFormat(format, pcbFormat));
    });
}

[[nodiscard]] HRESULT StreamWriteData(PAVISTREAM stream, uint32_t ckid, const void* data,
                                      int32_t cbData) {
    return Guarded([&] {
        if (stream == nullptr || data == nullptr) return E_POINTER;
        return MapResult(AsStream(stream)->WriteData(ckid, data, cbData));
    });
}

[[nodiscard]] HRESULT StreamReadData(PAVISTREAM stream, uint32_t ckid, void* data,
                                     int32_t* pcbData) {
    return Guarded([&] {
        if (stream == nullptr) return E_POINTER;
        return MapResult(AsStream(stream)->ReadData(ckid, data, pcbData));
    });
}

// Reports the caller's own arguments and not a count from the handle, so it may be called only
// after a write that succeeded as a whole. Either pointer may be null when the host does not want
// that number.
void ReportWritten(int32_t lSamples, int32_t cbBuffer, int32_t* plSamplesWritten,
                   int32_t* plBytesWritten) {
    if (plSamplesWritten != nullptr) *plSamplesWritten = lSamples;
    if (plBytesWritten != nullptr) *plBytesWritten = cbBuffer;
}

[[nodiscard]] HRESULT StreamWrite(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                  const void* buffer, int32_t cbBuffer, uint32_t flags,
                                  int32_t* plSamplesWritten, int32_t* plBytesWritten) {
    return Guarded([&] {
        if (stream == nullptr || buffer == nullptr) return E_POINTER;
        // The key frame bit is the only flag looked at; the others have no effect.
        const bool key = (flags & AVIIF_KEYFRAME) != 0;
        // A failure returns here, before the report, so the host's two counters keep their old
        // values and must not be read after an error.
        KELVRA_RETURN_IF_FAILED(AsStream(stream)->Write(buffer, cbBuffer, lStart, lSamples, key));
        ReportWritten(lSamples, cbBuffer, plSamplesWritten, plBytesWritten);
        return S_OK;
    });
}

[[nodiscard]] HRESULT StreamRead(PAVISTREAM stream, int32_t lStart, int32_t lSamples, void* buffer,
                                 int32_t cbBuffer, int32_t* plBytes, int32_t* plSamples) {
    return Guarded([&] {
        if (stream == nullptr || buffer == nullptr) return E_POINTER;
        // The null stands for the key flag, which this operation has no argument to return. The
        // handle fills `plBytes` itself, while the sample count is set below, after success only,
        // and is simply the `lSamples` that was asked for.
        KELVRA_RETURN_IF_FAILED(
            AsStream(stream)->Read(buffer, cbBuffer, lStart, lSamples, nullptr, plBytes));
        if (plSamples != nullptr) *plSamples = lSamples;
        return S_OK;
    });
}

[[nodiscard]] HRESULT StreamRelease(PAVISTREAM stream) {
    return Guarded([&] {
        if (stream == nullptr) return E_POINTER;
        // Unlike a file release there is no step that can fail, so the handle is gone after one
        // call. A reader's stream keeps a plain pointer to its file handle without owning it, so
        // deleting the stream leaves the file open.
        delete AsStream(stream);
        return S_OK;
    });
}

[[nodiscard]] HRESULT StreamPeek(PAVISTREAM stream, bool* pKey, int32_t* plSize) {
    return Guarded([&] {
        if (stream == nullptr) return E_POINTER;
        // Both output pointers go on unchecked; only the handle itself is tested here.
        return MapResult(AsStream(stream)->Peek(pKey, plSize));
    });
}

[[nodiscard]] HRESULT StreamWriteExt(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                     const void* buffer, int32_t cbBuffer, uint32_t flags,
                                     int32_t* plSamplesWritten, int32_t* plBytesWritten,
                                     const void* extBuffer, int32_t cbExt) {
    return Guarded([&] {
        if (stream == nullptr || buffer == nullptr) return E_POINTER;
        const bool key = (flags & AVIIF_KEYFRAME) != 0;
        // The side data pointer and its size are passed on unchecked, so the handle decides about
        // a null or empty one. The bytes reported afterwards are `cbBuffer` alone and do not
        // include `cbExt`.
        KELVRA_RETURN_IF_FAILED(
            AsStream(stream)->WriteExt(buffer, cbBuffer, lStart, lSamples, key, extBuffer, cbExt));
        ReportWritten(lSamples, cbBuffer, plSamplesWritten, plBytesWritten);
        return S_OK;
    });
}

[[nodiscard]] HRESULT StreamReadExt(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                    void* buffer, int32_t cbBuffer, int32_t* plBytes,
                                    int32_t* plSamples, void* extBuffer, int32_t* plExtSize) {
    return Guarded([&] {
        // The buffer is not tested here as it is in StreamRead, so a null one reaches the handle,
        // which gives its own code for it.
        if (stream == nullptr) return E_POINTER;
        KELVRA_RETURN_IF_FAILED(AsStream(stream)->ReadExt(buffer, cbBuffer, lStart, lSamples,
                                                          nullptr, plBytes, extBuffer, plExtSize));
        // Skipped on any failure, including a missing side chunk. A finished file's reader has by
        // then delivered the data but still counts the sample as unread, so the host can read the
        // same `lStart` again with AVIStreamRead.
        if (plSamples != nullptr) *plSamples = lSamples;
        return S_OK;
    });
}

}  // namespace

// The operations have internal linkage, so these stores are the only way to reach them from
// outside. A new operation needs its variable at the top, its function and a store here; without
// the store its pointer stays null. Running this twice does no harm, since it stores the same
// addresses again.
void AttachEntryTable() {
    ::AVIFileInit = &FileInit;
    ::AVIFileExit = &FileExit;
    ::AVIFileOpenW = &FileOpenW;
    ::AVIFileOpenA = &FileOpenA;
    ::AVIFileRelease = &FileRelease;
    ::AVIFileWriteData = &FileWriteData;
    ::AVIFileReadData = &FileReadData;
    ::AVIFileCreateStreamW = &FileCreateStreamW;
    ::AVIFileCreateStreamA = &FileCreateStreamA;
    ::AVIFileGetStream = &FileGetStream;
    ::AVIStreamInfoW = &StreamInfoW;
    ::AVIStreamInfoA = &StreamInfoA;
    ::AVIStreamSetFormat = &StreamSetFormat;
    ::AVIStreamReadFormat = &StreamReadFormat;
    ::AVIStreamWriteData = &StreamWriteData;
    ::AVIStreamReadData = &StreamReadData;
    ::AVIStreamWrite = &StreamWrite;
    ::AVIStreamRead = &StreamRead;
    ::AVIStreamRelease = &StreamRelease;
    ::AVIFileCreateRandomAccessWriterW = &FileCreateW<FileKind::kRandomAccessWriter>;
    ::AVIFileCreateRandomAccessWriterA = &FileCreateA<FileKind::kRandomAccessWriter>;
    ::AVIFileCreateForwardReaderW = &FileCreateW<FileKind::kForwardReader>;
    ::AVIFileCreateForwardReaderA = &FileCreateA<FileKind::kForwardReader>;
    ::AVIFileCreateAppendWriterW = &FileCreateW<FileKind::kAppendWriter>;
    ::AVIFileCreateAppendWriterA = &FileCreateA<FileKind::kAppendWriter>;
    ::AVIFileUpdateHeaders = &FileUpdateHeaders;
    ::AVIFileFlush = &FileFlush;
    ::AVIFileRepairW = &FileRepairW;
    ::AVIFileRepairA = &FileRepairA;
    ::AVIStreamPeek = &StreamPeek;
    ::AVIStreamWriteExt = &StreamWriteExt;
    ::AVIStreamReadExt = &StreamReadExt;
}

// Works in two stages: RepairFile first, then FinishStoppedRelease on the same open file if the
// repair found it already finished. It has no catch-all, so callers other than the exported
// operations may see exceptions besides bad_alloc.
HRESULT RepairNamed(const char16_t* name, RepairReport* report) {
    try {
        KELVRA_RETURN_IF_FAILED(platform::CheckUtf16(name));
        RiffFile file;
        KELVRA_RETURN_IF_FAILED(file.Open(name, platform::kAccessRead | platform::kAccessWrite,
                                          platform::kShareRead | platform::kShareWrite,
                                          platform::kOpenExisting, platform::kAttributeNormal));
        // The file is closed when `file` goes, whatever the repair returned.
        const HRESULT repaired = RepairFile(file, report);
        // S_FALSE is the one value that goes on. A repair that did its work and one that failed
        // both end here, with their own code and the report as RepairFile filled it.
        if (repaired != S_FALSE) return repaired;
        // A finished file: a release that stopped part-way is finished now.
        const HRESULT finished = FinishStoppedRelease(file);
        // Only this refusal is put into words; other failures, such as a read error, leave the
        // report untouched. Text and offset are replaced together so that no position from the
        // first stage stands next to this reason.
        if (finished == E_AVI_BADFORMAT && report != nullptr) {
            report->refused =
                "its last release stopped part-way, and what it left does not pass the checks "
                "of the append writer, whose steps would finish it";
            report->offset = 0;
        }
        // Passed on unmapped, so a success code other than 0 reaches the narrow operation and the
        // library's own programs.
        return finished;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

#if !defined(_WIN32)
namespace {
// The library's attach step: runs when the library is loaded. On Windows
// the DLL's attach notification takes it (library.cpp).
__attribute__((constructor)) void AttachOnLoad() { AttachEntryTable(); }
}  // namespace
#endif

}  // namespace kelvra::avi
