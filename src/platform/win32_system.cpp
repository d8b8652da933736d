// The Windows system calls of the platform layer, made with the system's
// own header and nothing of the library's.
#include "platform/win32_system.h"

#include <windows.h>

#include <cstdint>

namespace kelvra::avi::platform::win32 {

namespace {

// Splits the offset into the two 32-bit halves the system takes and leaves the rest of the record
// zero, so no event is attached. Offset 0x180000010 becomes OffsetHigh 1 and Offset 0x80000010.
OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    const auto value = static_cast<uint64_t>(offset);
    at.Offset = static_cast<DWORD>(value & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(value >> 32);
    return at;
}

// Must run right after the failed call, before another system call can replace the thread's last
// error. A failure that set no number becomes ERROR_GEN_FAILURE, because 0 means success to the
// callers.
uint32_t Error() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : static_cast<uint32_t>(error);
}

}  // namespace

uint32_t OpenFile(const char16_t* name, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t attributes, Handle* out) {
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(name), access, share, nullptr,
                                disposition, attributes, nullptr);
    // CreateFileW signals failure with this value and not with null, so a null test would miss it.
    if (handle == INVALID_HANDLE_VALUE) return Error();
    // The handle is closed here on refusal: `*out` is not set, so the caller has nothing to close.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    *out = handle;
    return 0;
}

void CloseFile(Handle handle) { CloseHandle(static_cast<HANDLE>(handle)); }

uint32_t ReadAt(Handle handle, int64_t offset, void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (*got < size) {
        // On a handle opened for synchronous use, the record only carries
        // the offset; the call returns when the bytes are there.
        OVERLAPPED at = At(offset + *got);
        DWORD n = 0;
        if (!ReadFile(static_cast<HANDLE>(handle), bytes + *got, size - *got, &n, &at)) {
            const DWORD error = GetLastError();
            // With an explicit offset, a read starting at or past the end fails with this code,
            // which counts as success here. Reading 64 bytes at 80 of a 100-byte file gets 20,
            // then meets the end at 100 and returns 0 with `*got` at 20.
            if (error == ERROR_HANDLE_EOF) break;
            return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : static_cast<uint32_t>(error);
        }
        if (n == 0) break;  // end of file
        *got += n;
    }
    return 0;
}

uint32_t WriteAt(Handle handle, int64_t offset, const void* data, uint32_t size,
                 uint32_t* stored) {
    *stored = 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (*stored < size) {
        OVERLAPPED at = At(offset + *stored);
        DWORD n = 0;
        if (!WriteFile(static_cast<HANDLE>(handle), bytes + *stored, size - *stored, &n, &at)) {
            *stored += n;
            return Error();
        }
        // Without this exit the loop would retry the same offset forever.
        if (n == 0) return ERROR_DISK_FULL;  // nothing stored and no error
        *stored += n;
    }
    return 0;
}

uint32_t FileSize(Handle handle, int64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(static_cast<HANDLE>(handle), &value)) return Error();
    *size = static_cast<int64_t>(value.QuadPart);
    return 0;
}

uint32_t SetFileEnd(Handle handle, int64_t size) {
    // The file position serves only this: every read and write names its
    // offset.
    LARGE_INTEGER to;
    to.QuadPart = size;
    // SetEndOfFile cuts or extends the file at the current position, so the move has to come
    // first.
    if (!SetFilePointerEx(static_cast<HANDLE>(handle), to, nullptr, FILE_BEGIN)) return Error();
    if (!SetEndOfFile(static_cast<HANDLE>(handle))) return Error();
    return 0;
}

uint32_t FlushFile(Handle handle) {
    if (!FlushFileBuffers(static_cast<HANDLE>(handle))) return Error();
    return 0;
}

uint64_t ViewGranularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

uint32_t MapView(Handle handle, uint64_t sectionEnd, uint64_t start, uint64_t length,
                 void** base) {
    // A view's length is a SIZE_T: in a 32-bit process a longer one cannot
    // be made, and cut to 32 bits it would be a shorter view than asked.
    if (length > SIZE_MAX) return ERROR_OUTOFMEMORY;
    // A `sectionEnd` beyond the file's present end makes the system grow the file to that size; 0
    // means the present size.
    HANDLE section = CreateFileMappingW(static_cast<HANDLE>(handle), nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(sectionEnd >> 32),
                                        static_cast<DWORD>(sectionEnd & 0xFFFFFFFFu), nullptr);
    if (section == nullptr) return Error();
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE,
                               static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<SIZE_T>(length));
    // The error is taken before CloseHandle, which could overwrite it.
    const uint32_t error = view == nullptr ? Error() : 0;
    CloseHandle(section);
    if (view == nullptr) return error;
    *base = view;
    return 0;
}

// This starts writing the view's changed pages; FlushFile is still needed to wait until they are
// on the disk.
uint32_t FlushView(void* base, uint64_t length) {
    if (!FlushViewOfFile(base, static_cast<SIZE_T>(length))) return Error();
    return 0;
}

void UnmapView(void* base) { UnmapViewOfFile(base); }

uint32_t AnsiToWide(const char* text, int length, char16_t* out, int capacity, int* made) {
    // A capacity of 0 makes the system only count the units needed, so a caller can ask for the
    // size first and convert second.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, length, reinterpret_cast<wchar_t*>(out),
                                      out == nullptr ? 0 : capacity);
    // The system returns 0 on failure and also rejects a `length` of 0, so empty text ends here as
    // an error.
    if (n <= 0) return Error();
    *made = n;
    return 0;
}

uint32_t WideToAnsi(const char16_t* text, int length, char* out, int capacity, int* made) {
    // The two last nulls select the code page's default character for what it lacks, without
    // reporting that any was replaced.
    const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(text), length,
                                      out, out == nullptr ? 0 : capacity, nullptr, nullptr);
    if (n <= 0) return Error();
    *made = n;
    return 0;
}

bool AnsiHasDoubleBytes() {
    CPINFO info;
    // A failed query counts as a code page without double bytes.
    return GetCPInfo(CP_ACP, &info) && info.MaxCharSize >= 2;
}

// Judges the value alone: a second byte can have a lead byte's value too, so text has to be
// scanned from a known character start.
bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByteEx(CP_ACP, byte) != FALSE; }

}  // namespace kelvra::avi::platform::win32
