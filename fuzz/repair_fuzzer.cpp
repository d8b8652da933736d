// Fuzz driver: the input is a file to repair. A refused repair, or one that
// finds the file finished, must leave it byte for byte as it was; a
// repaired file repairs again to the same bytes; the result is then read
// with both readers.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kelvra::avi::fuzz::AllocationBound bound(size);
    using namespace kelvra::avi::fuzz;
    static const std::string path = PathFor("repair.avi");
    const Bytes input(data, size);
    WriteFile(path, input);
    const HRESULT hr = AVIFileRepairA(path.c_str());
    CheckCode("AVIFileRepairA", hr);
    const std::vector<uint8_t> after = ReadFile(path);
    if (hr != S_OK) {
        if (!std::equal(after.begin(), after.end(), input.begin(), input.end())) {
            Fail("a repair that answered 0x%08x changed the file", static_cast<unsigned>(hr));
        }
    } else {
        const HRESULT again = AVIFileRepairA(path.c_str());
        CheckCode("AVIFileRepairA again", again);
        if (again < 0) Fail("a repaired file was refused: 0x%08x", static_cast<unsigned>(again));
        if (ReadFile(path) != after) Fail("repairing a repaired file changed it");
    }
    (void)WalkReader(path);
    (void)WalkForwardReader(path);
    return 0;
}
