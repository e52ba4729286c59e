// The CRC from known frames, and the register conversions in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/frames.h"
#include "transport/convert_words.h"
#include "transport/crc16.h"

namespace zm {
namespace test {
namespace {

using transport::ConvertWords;
using transport::Crc16;

struct CrcCase {
    const char* name;
    Bytes bytes;
    std::uint16_t crc;
};

// Test names in listings and failures, instead of raw bytes.
void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

class CrcTable : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcTable, KnownFrames) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(Crc16(c.bytes.data(), c.bytes.size()), c.crc) << Hex(c.bytes);
    // The bit-by-bit reference the scripts build replies with agrees.
    EXPECT_EQ(BitwiseCrc(c.bytes), c.crc);
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

INSTANTIATE_TEST_SUITE_P(
    Crc, CrcTable,
    ::testing::Values(CrcCase{"check_string", Text("123456789"), 0x4B37},
                      // On the wire low byte first: C5 CD and 84 0A.
                      CrcCase{"read_ten_registers", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
                      CrcCase{"read_one_register", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},
                      CrcCase{"nothing", {}, 0xFFFF}, CrcCase{"one_zero_byte", {0x00}, 0x40BF},
                      CrcCase{"exception_reply", {0x01, 0x83, 0x02}, 0xF1C0}),
    [](const ::testing::TestParamInfo<CrcCase>& i) { return std::string(i.param.name); });

TEST(Crc, EveryByteValueAgreesWithTheBitwiseReference) {
    // Walks all 256 table entries, each in a different position of the frame.
    Bytes frame;
    for (int i = 0; i < 256; ++i) {
        frame.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        ASSERT_EQ(Crc16(frame.data(), frame.size()), BitwiseCrc(frame))
            << "length " << frame.size();
    }
}

struct ConvertCase {
    const char* name;
    std::int32_t mode;
    Bytes source;
    Bytes expected;  // destination afterwards; it starts filled with 0xEE
};

// Test names in listings and failures, instead of raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTable, Converts) {
    const ConvertCase& c = GetParam();
    Bytes dst(c.source.size() + 2, 0xEE);  // two guard bytes after the area
    ConvertWords(c.source.data(), dst.data(), static_cast<std::uint32_t>(c.source.size()), c.mode);
    Bytes expected = c.expected;
    expected.push_back(0xEE);
    expected.push_back(0xEE);
    EXPECT_EQ(Hex(dst), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Convert, ConvertTable,
    ::testing::Values(
        ConvertCase{"raw", 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        ConvertCase{"swap16_two_registers", 1, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        ConvertCase{
            "swap16_odd_count_clears_the_last_byte", 1, {0x12, 0x34, 0x56}, {0x34, 0x12, 0x00}},
        ConvertCase{"swap32_one_pair", 2, {0x00, 0x01, 0x86, 0xA0}, {0xA0, 0x86, 0x01, 0x00}},
        ConvertCase{"swap32_two_pairs", 2, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        ConvertCase{
            "swap32_six_bytes_clears_the_last_register", 2, {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 0, 0}},
        ConvertCase{"swap32_exactly_two_bytes_is_one_16_bit_swap", 2, {0xAB, 0xCD}, {0xCD, 0xAB}},
        ConvertCase{"swap32_three_bytes_cleared", 2, {1, 2, 3}, {0, 0, 0}},
        ConvertCase{
            "unknown_mode_leaves_the_destination", 7, {1, 2, 3, 4}, {0xEE, 0xEE, 0xEE, 0xEE}},
        ConvertCase{"negative_mode_leaves_the_destination", -1, {1, 2}, {0xEE, 0xEE}},
        ConvertCase{"nothing_to_convert", 2, {}, {}}),
    [](const ::testing::TestParamInfo<ConvertCase>& i) { return std::string(i.param.name); });

TEST(Convert, Swap32GivesTheHostValueWithTheUpperHalfFirst) {
    const Bytes wire{0x00, 0x01, 0x86, 0xA0};
    std::uint32_t host = 0;
    ConvertWords(wire.data(), &host, 4, transport::kModeSwap32);
    EXPECT_EQ(host, 100000u);
    // And back: the same conversion serves the other direction.
    Bytes back(4, 0);
    ConvertWords(&host, back.data(), 4, transport::kModeSwap32);
    EXPECT_EQ(Hex(back), Hex(wire));
}

TEST(Convert, InPlaceConversion) {
    Bytes buf{1, 2, 3, 4, 5, 6, 7, 8};
    ConvertWords(buf.data(), buf.data(), 8, transport::kModeSwap32);
    EXPECT_EQ(Hex(buf), Hex({4, 3, 2, 1, 8, 7, 6, 5}));
    ConvertWords(buf.data(), buf.data(), 8, transport::kModeSwap16);
    EXPECT_EQ(Hex(buf), Hex({3, 4, 1, 2, 7, 8, 5, 6}));
}

TEST(Convert, LargestFrameConverts) {
    Bytes src(512), dst(512, 0);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
    ConvertWords(src.data(), dst.data(), 512, transport::kModeSwap16);
    for (std::size_t i = 0; i < 512; i += 2) {
        ASSERT_EQ(dst[i], src[i + 1]);
        ASSERT_EQ(dst[i + 1], src[i]);
    }
}

}  // namespace
}  // namespace test
}  // namespace zm
