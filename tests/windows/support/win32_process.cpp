// Child processes and named events for the Windows tests.
#include "win32_process.h"

#include <windows.h>

#include <vector>

namespace kelvra::avi::testing::win32 {

namespace {

// wchar_t is 16 bits wide on Windows, so no copy is made; the pointer lasts only as long as
// `text`.
const wchar_t* W(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

std::u16string OwnPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // `n` leaves out the terminator and is 0 on failure, which gives an empty string.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

void* StartProcess(const std::u16string& program, const std::u16string& args) {
    std::u16string line = u"\"" + program + u"\" " + args;
    // CreateProcessW may write into its command line, so it gets a mutable, terminated copy.
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(W(program), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return nullptr;
    }
    // The process handle stays open for the caller; WaitProcess closes it.
    CloseHandle(info.hThread);
    return info.hProcess;
}

int WaitProcess(void* process) {
    if (process == nullptr) return -1;
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ended ? static_cast<int>(code) : -1;
}

// Manual reset keeps the event set, so a child that begins waiting after the signal still sees it.
void* MakeEvent(const std::u16string& name) { return CreateEventW(nullptr, TRUE, FALSE, W(name)); }

// Without the `::` this would call itself endlessly instead of the system's function.
void SetEvent(void* event) { ::SetEvent(event); }

bool WaitEvent(void* event) { return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0; }

void CloseEvent(void* event) {
    if (event != nullptr) CloseHandle(event);
}

unsigned AnsiCodePage() { return GetACP(); }

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace kelvra::avi::testing::win32
