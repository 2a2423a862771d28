/*
 * Reads, seeks and closes a source over ten digits and checks the position and the bytes that
 * follow each step. A read gives at most what is left, and at the end it gives nothing and leaves
 * the position alone. Each test builds its own source, so no position carries over between tests.
 */
#include "JPEG2000MemorySource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kData[] = "0123456789";
// The array also holds a terminating null, which this size leaves out.
constexpr uint64_t kSize = 10;

std::string Read(memory_source& source, size_t count)
{
    // One byte more than asked for, so that the last '#' shows a write beyond count.
    std::vector<uint8_t> buffer(count + 1, '#');
    const size_t read = source.read(buffer.data(), count);
    EXPECT_EQ(buffer[count], '#') << "wrote past the count";
    return std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(read));
}

TEST(MemorySource, ReadsInOrderAndStopsAtTheEnd)
{
    memory_source source(kData, kSize);
    EXPECT_EQ(source.get_capabilities(), 11);
    EXPECT_EQ(source.get_pos(), 0);
    EXPECT_EQ(Read(source, 4), "0123");
    EXPECT_EQ(source.get_pos(), 4);
    EXPECT_EQ(Read(source, 10), "456789");
    EXPECT_EQ(source.get_pos(), 10);
    EXPECT_EQ(Read(source, 3), "");
    EXPECT_EQ(source.get_pos(), 10);
}

struct SeekCase {
    int64_t offset;
    bool accepted;
    int64_t position;
    std::string readAfter;
};

class MemorySourceSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(MemorySourceSeek, MovesThePositionWithinOrPastTheData)
{
    memory_source source(kData, kSize);
    EXPECT_EQ(Read(source, 3), "012");
    EXPECT_EQ(source.seek(GetParam().offset), GetParam().accepted);
    EXPECT_EQ(source.get_pos(), GetParam().position);
    EXPECT_EQ(Read(source, 4), GetParam().readAfter);
}

// Every case starts at position 3. A refused seek must stay there, so -1 is followed by "3456".
INSTANTIATE_TEST_SUITE_P(Offsets, MemorySourceSeek,
    testing::Values(SeekCase{0, true, 0, "0123"}, SeekCase{7, true, 7, "789"}, SeekCase{10, true, 10, ""},
        SeekCase{1000, true, 1000, ""}, SeekCase{-1, false, 3, "3456"}));

TEST(MemorySource, CloseRewinds)
{
    memory_source source(kData, kSize);
    Read(source, 6);
    EXPECT_TRUE(source.close());
    EXPECT_EQ(source.get_pos(), 0);
    EXPECT_EQ(Read(source, 2), "01");
}

TEST(MemorySource, WithoutDataHasNoPositionAndReadsNothing)
{
    memory_source source(nullptr, 0);
    EXPECT_EQ(source.get_pos(), -1);
    EXPECT_EQ(Read(source, 4), "");
}

} // namespace
