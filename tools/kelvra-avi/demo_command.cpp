// kelvra-avi demo: the synthetic recording of record_session, made
// through the exported table this program links.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KelvraAVI2.h"
#include "commands.h"
#include "result_names.h"
#include "session_recording.h"

namespace kelvra::tool {

namespace {

KelvraSessionTable LinkedTable() {
    KelvraSessionTable t{};
    t.FileInit = AVIFileInit;
    t.FileExit = AVIFileExit;
    t.FileOpenW = AVIFileOpenW;
    t.FileOpenA = AVIFileOpenA;
    t.FileRelease = AVIFileRelease;
    t.FileWriteData = AVIFileWriteData;
    t.FileReadData = AVIFileReadData;
    t.FileCreateStreamW = AVIFileCreateStreamW;
    t.FileCreateStreamA = AVIFileCreateStreamA;
    t.FileGetStream = AVIFileGetStream;
    t.StreamInfoW = AVIStreamInfoW;
    t.StreamInfoA = AVIStreamInfoA;
    t.StreamSetFormat = AVIStreamSetFormat;
    t.StreamReadFormat = AVIStreamReadFormat;
    t.StreamWriteData = AVIStreamWriteData;
    t.StreamReadData = AVIStreamReadData;
    t.StreamWrite = AVIStreamWrite;
    t.StreamRead = AVIStreamRead;
    t.StreamRelease = AVIStreamRelease;
    t.FileCreateRandomAccessWriterW = AVIFileCreateRandomAccessWriterW;
    t.FileCreateRandomAccessWriterA = AVIFileCreateRandomAccessWriterA;
    t.FileCreateForwardReaderW = AVIFileCreateForwardReaderW;
    t.FileCreateForwardReaderA = AVIFileCreateForwardReaderA;
    t.FileCreateAppendWriterW = AVIFileCreateAppendWriterW;
    t.FileCreateAppendWriterA = AVIFileCreateAppendWriterA;
    t.FileUpdateHeaders = AVIFileUpdateHeaders;
    t.FileFlush = AVIFileFlush;
    t.FileRepairW = AVIFileRepairW;
    t.FileRepairA = AVIFileRepairA;
    t.StreamPeek = AVIStreamPeek;
    t.StreamWriteExt = AVIStreamWriteExt;
    t.StreamReadExt = AVIStreamReadExt;
    return t;
}

// The step the session's first line names: "demo: AVIFileOpenA failed:
// 0x80070003" gives "recording the demo session (AVIFileOpenA)".
std::string SessionStep(const std::string& said) {
    const std::string first = said.substr(0, said.find('\n'));
    std::string step = first.rfind("demo: ", 0) == 0 ? first.substr(6) : first;
    const size_t failed = step.find(" failed: 0x");
    if (failed != std::string::npos) step.resize(failed);
    if (step.empty()) return "recording the demo session";
    return "recording the demo session (" + step + ")";
}

// The code the session's first line gives, E_UNEXPECTED when it gives none (a
// sample read back that differs).
HRESULT SessionCode(const std::string& said) {
    const std::string first = said.substr(0, said.find('\n'));
    const size_t at = first.find(" failed: 0x");
    if (at == std::string::npos) return E_UNEXPECTED;
    return static_cast<HRESULT>(std::strtoul(first.c_str() + at + 9, nullptr, 16));
}

}  // namespace

int RunDemo(const std::string& out, bool force) {
    struct stat existing {};
    if (!force && stat(out.c_str(), &existing) == 0) {
        PrintError(out, "creating the recording (the file exists; --force overwrites it)",
                   KELVRA_HRESULT_FROM_SYSTEM(80));
        return kExitFailed;
    }
    const KelvraSessionTable table = LinkedTable();
    KelvraSessionSummary summary{};
    // The session says what failed on stderr, a line of its own for each
    // step; it is caught here and told again as the tool's one line.
    std::FILE* caught = std::tmpfile();
    const int savedErr = caught != nullptr ? dup(STDERR_FILENO) : -1;
    if (savedErr >= 0) {
        std::fflush(stderr);
        (void)dup2(fileno(caught), STDERR_FILENO);
    }
    const int ok = KelvraRecordSession(&table, out.c_str(), "demo", &summary);
    std::string said;
    if (savedErr >= 0) {
        std::fflush(stderr);
        (void)dup2(savedErr, STDERR_FILENO);
        close(savedErr);
        std::rewind(caught);
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, caught)) > 0) said.append(buffer, n);
    }
    if (caught != nullptr) std::fclose(caught);
    if (ok == 0) {
        PrintError(out, SessionStep(said), SessionCode(said));
        return kExitFailed;
    }
    KelvraPrintSessionSummary(stdout, out.c_str(), &summary);
    return kExitOk;
}

}  // namespace kelvra::tool
