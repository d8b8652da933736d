// Fuzz driver: the input is a file, read front to back with the forward
// reader, every stream type, with Peek, Read and ReadExt; the file must
// stay as it was.
#include <algorithm>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kelvra::avi::fuzz::AllocationBound bound(size);
    using namespace kelvra::avi::fuzz;
    static const std::string path = PathFor("forward.avi");
    WriteFile(path, Bytes(data, size));
    (void)WalkForwardReader(path);
    // Reading never writes.
    const std::vector<uint8_t> after = ReadFile(path);
    if (!std::equal(after.begin(), after.end(), data, data + size))
        Fail("reading changed the file");
    return 0;
}
