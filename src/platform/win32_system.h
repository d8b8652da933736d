// The few Windows system calls the platform layer makes, behind plain
// types. The system's own header and the library's public one each
// declare HRESULT and other names their own way, so no translation unit
// may see both: only win32_system.cpp includes the system's, and the
// layer's Win32 files call it through these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra::avi::platform::win32 {

using Handle = void*;  // a file handle; never the invalid-handle value

// Every call that can fail returns 0 or the system's error number.

// CreateFileW with these access, sharing, disposition and attribute
// values; a file that is not on a disk (a pipe, a device) is refused as
// access denied.
uint32_t OpenFile(const char16_t* name, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t attributes, Handle* out);
void CloseFile(Handle handle);
// Reads up to `size` bytes at `offset`; `*got` is less than `size` only at
// the end of the file.
uint32_t ReadAt(Handle handle, int64_t offset, void* buffer, uint32_t size, uint32_t* got);
// Writes `size` bytes at `offset`; `*stored` tells how many were stored.
uint32_t WriteAt(Handle handle, int64_t offset, const void* data, uint32_t size,
                 uint32_t* stored);
uint32_t FileSize(Handle handle, int64_t* size);
// Moves the end of the file to `size`.
uint32_t SetFileEnd(Handle handle, int64_t size);
uint32_t FlushFile(Handle handle);

// The multiple of which a view's start must be.
uint64_t ViewGranularity();
// Maps [start, start + length) of the file for reading and writing through
// a section that reaches `sectionEnd`; the section is closed again, the
// view keeps it. ERROR_OUTOFMEMORY for a view longer than the address
// space.
uint32_t MapView(Handle handle, uint64_t sectionEnd, uint64_t start, uint64_t length,
                 void** base);
uint32_t FlushView(void* base, uint64_t length);
void UnmapView(void* base);

// Narrow text in the ANSI code page, converted with no flags. `*made` is
// the number of units (characters, bytes) stored, or needed when `out` is
// null.
uint32_t AnsiToWide(const char* text, int length, char16_t* out, int capacity, int* made);
uint32_t WideToAnsi(const char16_t* text, int length, char* out, int capacity, int* made);
// Whether the ANSI code page has characters of more than one byte, and
// whether `byte` begins one.
bool AnsiHasDoubleBytes();
bool IsAnsiLeadByte(unsigned char byte);

}  // namespace kelvra::avi::platform::win32
