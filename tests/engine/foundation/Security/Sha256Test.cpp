/*
 * Compares digests of whole strings and of streams with known values. The same bytes must give the
 * same digest however they are cut into reads, and a stream counts only from its current position.
 */
#include "Lumapak/Core/Security/Sha256.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

namespace Sha256 = Lumapak::Core::Security::Sha256;

// The published test vectors, and a text longer than one read piece.
struct DigestCase {
    std::string bytes;
    const char* hex;
};

const DigestCase kCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, BytesAndStreamsGiveThePublishedDigests) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(Sha256::HexLower(Sha256::Of(c.bytes)), c.hex);
        // The sizes make reads end unevenly: a million bytes is 15 pieces of 65536 and a last one
        // of 16960, so a partly filled buffer must be hashed by its real length.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
            std::istringstream stream(c.bytes);
            std::uint64_t read = 0;
            EXPECT_EQ(Sha256::HexLower(Sha256::OfStream(stream, &read, piece)), c.hex) << piece;
            EXPECT_EQ(read, c.bytes.size());
        }
    }
}

TEST(Sha256, AStreamIsReadFromWhereItStands) {
    std::istringstream stream("xyzabc");
    // Skips "xyz", which leaves "abc" to be hashed.
    stream.seekg(3);
    EXPECT_EQ(Sha256::OfStream(stream), Sha256::Of("abc"));
}

TEST(Sha256, HexFormsDifferOnlyInCase) {
    const auto digest = Sha256::Of("abc");
    EXPECT_EQ(Sha256::HexUpper(digest), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(Sha256::HexLower(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
