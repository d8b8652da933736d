// The undo record of a sample write's fields rewritten in place: it holds
// at most what one write rewrites, refuses more rather than writing past
// its records, and puts the values back newest first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine_fixture.h"
#include "platform/result.h"
#include "riff/riff_file.h"
#include "writer/in_place_undo.h"

namespace kelvra::avi::testing {
namespace {

class InPlaceUndoTest : public EngineTest {
protected:
    void SetUp() override {
        OpenFile();
        ASSERT_EQ(WriteAt(file, 0, std::string(64, 'a').data(), 64), S_OK);
    }
    // What a failed write left: `n` bytes of 'x' at `offset`.
    void Overwrite(int64_t offset, uint32_t n) {
        ASSERT_EQ(WriteAt(file, offset, std::string(n, 'x').data(), n), S_OK);
    }
    static std::span<const uint8_t> Span(const std::string& s) {
        return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    }
};

TEST_F(InPlaceUndoTest, RefusesAFieldPastItsCapacityAndKeepsTheOthers) {
    InPlaceUndo undo;
    const std::string before[] = {"0123", "4567", "89ab"};
    static_assert(InPlaceUndo::kCapacity == 3);
    for (int i = 0; i < InPlaceUndo::kCapacity; ++i) {
        ASSERT_EQ(undo.Remember(8 * i, Span(before[i])), S_OK);
        Overwrite(8 * i, 4);
    }
    // A fourth field, in either form, is refused and not kept: its bytes
    // must then not be written.
    EXPECT_EQ(undo.Remember(40, Span("cdef")), kUnexpected);
    EXPECT_EQ(undo.RememberZeros(48, 4), kUnexpected);
    EXPECT_EQ(undo.count(), InPlaceUndo::kCapacity);
    undo.Undo(file);
    EXPECT_EQ(undo.count(), 0);
    std::string expected(64, 'a');
    for (int i = 0; i < InPlaceUndo::kCapacity; ++i) expected.replace(8 * i, 4, before[i]);
    EXPECT_EQ(Bytes(), expected);
}

TEST_F(InPlaceUndoTest, RefusesAFieldLongerThanItsRecords) {
    InPlaceUndo undo;
    const std::string longest(InPlaceUndo::kMaxFieldSize, 'l');
    EXPECT_EQ(undo.Remember(0, Span(longest + "+")), kUnexpected);
    EXPECT_EQ(undo.RememberZeros(0, InPlaceUndo::kMaxFieldSize + 1), kUnexpected);
    EXPECT_EQ(undo.count(), 0);
    ASSERT_EQ(undo.Remember(0, Span(longest)), S_OK);
    ASSERT_EQ(undo.RememberZeros(32, InPlaceUndo::kMaxFieldSize), S_OK);
    Overwrite(0, 64);
    undo.Undo(file);
    EXPECT_EQ(Bytes(),
              longest + std::string(16, 'x') + std::string(16, '\0') + std::string(16, 'x'));
}

// A slot remembered as never written, then its count field rewritten
// twice over the same bytes: the oldest value is the one that stays.
TEST_F(InPlaceUndoTest, PutsTheValuesBackNewestFirst) {
    InPlaceUndo undo;
    ASSERT_EQ(undo.RememberZeros(4, 8), S_OK);
    ASSERT_EQ(undo.Remember(4, Span("old!")), S_OK);
    ASSERT_EQ(undo.Remember(4, Span("new!")), S_OK);
    Overwrite(4, 8);
    undo.Undo(file);
    EXPECT_EQ(Bytes(), "aaaa" + std::string(8, '\0') + std::string(52, 'a'));
}

}  // namespace
}  // namespace kelvra::avi::testing
