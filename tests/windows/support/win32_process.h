// Test support on Windows: child processes of the test program and named
// events between processes, behind plain types (the system's header and
// the library's public one cannot meet in one translation unit).
#pragma once

#include <string>

namespace kelvra::avi::testing::win32 {

// The running program's own file name.
std::u16string OwnPath();
// Starts `program` with the command line `program args`; null on failure.
void* StartProcess(const std::u16string& program, const std::u16string& args);
// Waits for the process to end and closes it; its exit code, or -1.
int WaitProcess(void* process);

// A manual-reset event of this name, shared by every process that makes
// one of the same name; null on failure.
void* MakeEvent(const std::u16string& name);
void SetEvent(void* event);
// Waits until the event is set; false on failure.
bool WaitEvent(void* event);
void CloseEvent(void* event);

// The system's ANSI code page number.
unsigned AnsiCodePage();
// The id of this process, for names unique to one run.
unsigned long ProcessId();

}  // namespace kelvra::avi::testing::win32
