// The simulator's settings as text: one parser for the program's options, the
// control commands and zet sim.
#include <gtest/gtest.h>

#include <functional>

#include "zetsim/options.h"

namespace {

// These tests check the parsers that turn option text into fault settings and motion values. In
// the table-driven ones a row pairs an option with the slave and fields it must yield, or with the
// exact refusal text, and each row gets a fresh Faults so that none sees another's settings. The
// remaining tests call the parsers for a single fault, limits, a position and a profile directly,
// and there one Faults is reused to show that settings accumulate.
struct OptionCase {
    const char* option;
    const char* value;
    uint8_t slave;
    std::function<bool(const zetsim::Faults&)> set;
};

TEST(FaultOptions, EachOptionSetsItsFaultOnItsSlave) {
    const OptionCase cases[] = {
        {"--silent", "1", 1, [](const zetsim::Faults& f) { return f.silent; }},
        {"--bad-crc", "7", 7, [](const zetsim::Faults& f) { return f.bad_crc; }},
        {"--delay", "3:120", 3, [](const zetsim::Faults& f) { return f.delay_ms == 120; }},
        {"--byte-delay", "3:0x10", 3,
         [](const zetsim::Faults& f) { return f.byte_delay_ms == 16; }},
        {"--wrong-slave", "2:9", 2, [](const zetsim::Faults& f) { return f.other_slave == 9; }},
        {"--wrong-function", "2:4", 2,
         [](const zetsim::Faults& f) { return f.other_function == 4; }},
        {"--cut", "2:3", 2, [](const zetsim::Faults& f) { return f.cut_bytes == 3; }},
        {"--exception", "2:1000-1017:4", 2,
         [](const zetsim::Faults& f) {
             return f.exception_first == 1000 && f.exception_last == 1017 && f.exception_code == 4;
         }},
        {"--exception", "2:5", 2,
         [](const zetsim::Faults& f) {
             // Without a dash the range is one number long, and without a third part the code is
             // 2.
             return f.exception_first == 5 && f.exception_last == 5 && f.exception_code == 2;
         }},
        {"--babble", "4:2:9", 4,
         [](const zetsim::Faults& f) { return f.babble == 2 && f.babble_slave == 9; }},
        {"--babble", "5:forever", 5,
         [](const zetsim::Faults& f) {
             // With no third part babble_slave stays -1, which marks that no address was named.
             return f.babble == zetsim::kBabbleForever && f.babble_slave == -1;
         }},
    };
    for (const OptionCase& c : cases) {
        zetsim::Faults f;
        uint8_t slave = 0;
        std::string error;
        // The outputs mean nothing after a refusal, so the test ends here instead of comparing
        // them.
        ASSERT_TRUE(zetsim::ParseFaultOption(c.option, c.value, slave, f, error))
            << c.option << " " << error;
        EXPECT_EQ(slave, c.slave) << c.option;
        EXPECT_TRUE(c.set(f)) << c.option << " " << c.value;
    }
}

TEST(FaultOptions, RefusalsSayWhatTheOptionTakes) {
    // The texts are compared whole. A value that does not parse is answered with the option's
    // form, a number that parses but does not fit with that number: '3:x' and '3:700000' fail
    // differently.
    const struct {
        const char* option;
        const char* value;
        const char* error;
    } cases[] = {
        {"--delay", "3", "--delay takes SLAVE:VALUE, not '3'"},
        {"--delay", "3:x", "--delay takes SLAVE:VALUE, not '3:x'"},
        {"--delay", "3:700000", "--delay: 700000 is out of range"},
        {"--silent", "300", "--silent: 300 is out of range"},
        {"--babble", "1:0", "--babble: 0 is out of range"},
        {"--babble", "1:often", "--babble takes SLAVE:N[:AS], not '1:often'"},
        {"--exception", "1:9-3", "--exception: 3 is out of range"},  // LAST before FIRST
        {"--frobnicate", "1", "unknown fault option --frobnicate"},
    };
    for (const auto& c : cases) {
        zetsim::Faults f;
        uint8_t slave = 0;
        std::string error;
        EXPECT_FALSE(zetsim::ParseFaultOption(c.option, c.value, slave, f, error))
            << c.option << " " << c.value;
        EXPECT_EQ(error, c.error);
    }
}

TEST(FaultOptions, FaultsAddUpAndDescribeThemselves) {
    zetsim::Faults f;
    std::string error;
    ASSERT_TRUE(zetsim::ParseFault({"delay", "150"}, f, error));
    // Written into the same f, this must leave the delay in place.
    ASSERT_TRUE(zetsim::ParseFault({"babble", "2"}, f, error));
    // The faults belong to slave 6 and the babble names no address, so its frames come from the
    // next one, 7.
    EXPECT_EQ(zetsim::DescribeFaults(f, 6),
              (std::vector<std::string>{"150 ms before each reply",
                                        "2 frames for slave 7 before each reply"}));
    EXPECT_FALSE(zetsim::ParseFault({"delay"}, f, error));
    EXPECT_EQ(error, "bad fault: delay");
}

TEST(MotionOptions, LimitsHomeAndProfile) {
    int32_t neg = 0, pos = 0, home = 0;
    std::string error;
    ASSERT_TRUE(zetsim::ParseLimits("-50000:50000", neg, pos, error));
    EXPECT_EQ(neg, -50000);
    EXPECT_EQ(pos, 50000);
    EXPECT_FALSE(zetsim::ParseLimits("50000:-50000", neg, pos, error));
    EXPECT_FALSE(zetsim::ParseLimits("1:2:3", neg, pos, error));
    // 4294967296 is 2^32: cut to 32 bits it would turn into 0, so the range has to be checked
    // before narrowing.
    EXPECT_FALSE(zetsim::ParseLimits("0:4294967296", neg, pos, error));
    ASSERT_TRUE(zetsim::ParsePosition("-1200", home, error));
    EXPECT_EQ(home, -1200);
    zetsim::MotionProfile p;
    ASSERT_TRUE(zetsim::ParseProfile("ideal", p, error));
    // An acceleration of 0 means no ramp: the velocity steps.
    EXPECT_EQ(p.acceleration, 0);
    EXPECT_FALSE(zetsim::ParseProfile("fast", p, error));
    EXPECT_EQ(error, "the motion profiles are servo, stiff and ideal, not 'fast'");
}

}  // namespace
