// A small MD5 for the interop tests: the digest of what was written is
// compared with the digests the outside tools print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra::avi::interop {

class Md5 {
public:
    Md5();
    void Update(const void* data, size_t size);
    // The digest as 32 lower-case hex digits. Ends the computation; the
    // object must not be updated afterwards.
    std::string HexDigest();

    static std::string Of(const void* data, size_t size);

private:
    void Block(const uint8_t* block);

    uint32_t state_[4];
    uint64_t length_ = 0;  // bytes seen so far
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
};

}  // namespace kelvra::avi::interop
