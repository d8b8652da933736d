// kelvra-avi demo: the synthetic recording of record_session, made
// through the exported table this program links.
#include <cstdio>

#include "KelvraAVI2.h"
#include "commands.h"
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

}  // namespace

int RunDemo(const std::string& out) {
    const KelvraSessionTable table = LinkedTable();
    KelvraSessionSummary summary{};
    if (KelvraRecordSession(&table, out.c_str(), "kelvra-avi demo", &summary) == 0) {
        std::fprintf(stderr, "kelvra-avi demo: FAILED\n");
        return kExitProblems;
    }
    KelvraPrintSessionSummary(stdout, out.c_str(), &summary);
    return kExitOk;
}

}  // namespace kelvra::tool
