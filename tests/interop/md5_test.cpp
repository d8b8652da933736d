// The interop tests' MD5 against the published test vectors, and the same
// digest whatever the pieces the data is fed in.
#include <gtest/gtest.h>

#include <string>

#include "md5.h"

namespace kelvra::avi::interop {
namespace {

TEST(InteropMd5, PublishedVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : vectors)
        EXPECT_EQ(digest, Md5::Of(input.data(), input.size())) << '"' << input << '"';
}

TEST(InteropMd5, PiecesGiveTheSameDigest) {
    // Lengths around the 56- and 64-byte boundaries, fed whole and in
    // uneven pieces.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 7 + 3);
        const std::string whole = Md5::Of(data.data(), data.size());
        Md5 pieces;
        size_t at = 0;
        for (size_t step = 1; at < length; step = step * 3 % 71 + 1) {
            const size_t take = std::min(step, length - at);
            pieces.Update(data.data() + at, take);
            at += take;
        }
        EXPECT_EQ(whole, pieces.HexDigest()) << "length " << length;
    }
}

}  // namespace
}  // namespace kelvra::avi::interop
