// Fuzz driver: the input is a file to append one file-level data chunk to.
// A refused append must leave the file byte for byte as it was; an
// accepted one must give the chunk back through the reader, and the file
// must take a second append.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

namespace {

using namespace kelvra::avi::fuzz;

constexpr uint32_t kChunkId = KELVRA_FOURCC('f', 'z', 'a', 'p');

// Appends `chunk` to `path`; checks that a refusal changed nothing.
HRESULT Append(const std::string& path, Bytes chunk) {
    const std::vector<uint8_t> before = ReadFile(path);
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileCreateAppendWriterA(&file, path.c_str());
    CheckCode("AVIFileCreateAppendWriterA", hr);
    if (hr >= 0) {
        hr = AVIFileWriteData(file, kChunkId, chunk.data(), static_cast<int32_t>(chunk.size()));
        CheckCode("AVIFileWriteData", hr);
        if (hr < 0) Fail("a small file-level chunk was refused: 0x%08x", static_cast<unsigned>(hr));
        hr = AVIFileRelease(file);
        CheckCode("AVIFileRelease", hr);
        // A failed release keeps the handle; the second one destroys it.
        if (hr < 0) CheckCode("AVIFileRelease again", AVIFileRelease(file));
    } else if (file != nullptr) {
        Fail("a refused append writer gave a handle");
    }
    if (hr < 0 && ReadFile(path) != before) {
        Fail("an append that answered 0x%08x changed the file", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kelvra::avi::fuzz::AllocationBound bound(size);
    static const std::string path = PathFor("append.avi");
    const Bytes input(data, size);
    WriteFile(path, input);
    // Odd-sized, so that the trailer needs its pad byte.
    static const uint8_t chunk[] = "appended chunk";
    if (Append(path, Bytes(chunk, 15)) < 0) return 0;

    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), 0, nullptr) >= 0) {
        // Unless the input already held chunks of that id, the one read is ours.
        const uint8_t id[] = {'f', 'z', 'a', 'p'};
        if (std::search(input.begin(), input.end(), id, id + 4) == input.end()) {
            uint8_t back[32] = {};
            int32_t got = sizeof back;
            const HRESULT hr = AVIFileReadData(file, kChunkId, back, &got);
            if (hr < 0 || got != 15 || std::memcmp(back, chunk, 15) != 0) {
                Fail("the appended chunk did not read back: 0x%08x, %d bytes",
                     static_cast<unsigned>(hr), got);
            }
        }
        CheckCode("AVIFileRelease", AVIFileRelease(file));
    }
    const HRESULT again = Append(path, Bytes(chunk, 4));
    if (again < 0)
        Fail("a file that took an append refused the next: 0x%08x", static_cast<unsigned>(again));
    (void)WalkReader(path);
    return 0;
}
