// Fuzz driver: the input is a file, opened with the reader and taken
// through every call of a reader's file and stream handles.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvra::avi::fuzz;
    static const std::string path = PathFor("reader.avi");
    WriteFile(path, Bytes(data, size));
    (void)WalkReader(path);
    return 0;
}
