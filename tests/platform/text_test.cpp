// wide_to_narrow: UTF-8 from UTF-32 wide text.
#include <string>

#include "platform/platform.h"
#include "support.h"

namespace zp = zm::platform;

namespace {

// Checks how wide_to_narrow encodes, measures and truncates, with inputs built here from bare code
// points so that invalid ones such as lone surrogates can be given too. The function returns the
// bytes needed including the terminator, whatever the capacity, so a caller can measure first and
// convert afterwards. The tests run both calls, then every capacity around a short text, and fill
// buffers with 'X' beforehand to reveal stray writes. Text is passed as a C string, so a 0 among
// the code points would end it.
std::wstring wide(std::initializer_list<std::uint32_t> cps) {
    std::wstring s;
    for (std::uint32_t cp : cps) s.push_back(static_cast<wchar_t>(cp));
    return s;
}

TEST(WideToNarrow, EncodesUtf8AndReplacesWhatIsNoCodePoint) {
    const struct {
        const char* what;
        std::wstring in;
        std::string out;
    } cases[] = {
        {"empty", L"", ""},
        {"ASCII", L"Port3Modbus_Logfile", "Port3Modbus_Logfile"},
        {"last 1-byte", wide({0x7F}), "\x7F"},
        {"first 2-byte", wide({0x80}), "\xC2\x80"},
        {"e acute", wide({0xE9}), "\xC3\xA9"},
        {"last 2-byte", wide({0x7FF}), "\xDF\xBF"},
        {"first 3-byte", wide({0x800}), "\xE0\xA0\x80"},
        {"euro", wide({0x20AC}), "\xE2\x82\xAC"},
        {"last before surrogates", wide({0xD7FF}), "\xED\x9F\xBF"},
        {"first after surrogates", wide({0xE000}), "\xEE\x80\x80"},
        {"last 3-byte", wide({0xFFFF}), "\xEF\xBF\xBF"},
        {"first 4-byte", wide({0x10000}), "\xF0\x90\x80\x80"},
        {"emoji", wide({0x1F600}), "\xF0\x9F\x98\x80"},
        {"last code point", wide({0x10FFFF}), "\xF4\x8F\xBF\xBF"},
        {"high surrogate alone", wide({0xD800}), "?"},
        {"low surrogate alone", wide({0xDFFF}), "?"},
        {"surrogate pair is no UTF-32", wide({0xD83D, 0xDE00}), "??"},
        {"above 0x10FFFF", wide({0x110000}), "?"},
        {"negative wchar_t", wide({0xFFFFFFFFu}), "?"},
        {"mixed", wide({'a', 0xE9, 0xD800, 0x1F600, 'z'}), "a\xC3\xA9?\xF0\x9F\x98\x80z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes plus the terminator: 4 for the euro sign, 1 for empty text.
        const std::uint32_t need = static_cast<std::uint32_t>(c.out.size() + 1);
        EXPECT_EQ(zp::wide_to_narrow(c.in.c_str(), nullptr, 0), need);
        // The longest row needs 20 bytes; a new one must fit in 64, or the result would be cut.
        char buf[64];
        std::memset(buf, 'X', sizeof buf);
        ASSERT_EQ(zp::wide_to_narrow(c.in.c_str(), buf, sizeof buf), need);
        EXPECT_EQ(std::string(buf), c.out);
    }
}

// "a" (1 byte), e acute (2), euro (3): 6 bytes and the terminator.
TEST(WideToNarrow, TruncatesAtCapWithoutSplittingACharacter) {
    const std::wstring in = wide({'a', 0xE9, 0x20AC});
    // The terminator counts against the capacity: "a" and e acute take 3 bytes, so they appear
    // only from 4 on, and the full text needs 7.
    const struct {
        std::uint32_t cap;
        std::string out;
    } cases[] = {{1, ""},
                 {2, "a"},
                 {3, "a"},
                 {4, "a\xC3\xA9"},
                 {5, "a\xC3\xA9"},
                 {6, "a\xC3\xA9"},
                 {7, "a\xC3\xA9\xE2\x82\xAC"},
                 {8, "a\xC3\xA9\xE2\x82\xAC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(zp::wide_to_narrow(in.c_str(), buf, c.cap), 7u);  // always the full need
        EXPECT_EQ(std::string(buf), c.out);
        for (std::size_t i = c.cap; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 'X') << "wrote past cap at " << i;
    }
}

TEST(WideToNarrow, StopsAtTheFirstCharacterThatDoesNotFit) {
    // The euro sign does not fit in 3 bytes; the "a" after it must not take its place.
    const std::wstring in = wide({0x20AC, 'a'});
    char buf[3];
    // The need still covers what was dropped: 3 for the euro sign, 1 for "a", 1 for the
    // terminator.
    EXPECT_EQ(zp::wide_to_narrow(in.c_str(), buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "");
}

TEST(WideToNarrow, MeasuresWithoutWritingAndRefusesNull) {
    char untouched = 'X';
    EXPECT_EQ(zp::wide_to_narrow(L"abc", &untouched, 0), 4u);
    EXPECT_EQ(untouched, 'X');
    // A null buffer only measures, even with a capacity above 0.
    EXPECT_EQ(zp::wide_to_narrow(L"abc", nullptr, 100), 4u);
    // Null text gives 0, which stays distinct from empty text, whose need is 1.
    EXPECT_EQ(zp::wide_to_narrow(nullptr, nullptr, 0), 0u);
}

}  // namespace
