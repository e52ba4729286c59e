// Digital I/O and assignment maps through the public functions, against the
// simulated drive 1 on port 3.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/drive_bus.h"

namespace {

using zmframes::Hi;
using zmframes::Lo;
using zmtest::Bytes;
using zmtest::DriveBusTest;
using zmtest::Frames;
using zmtest::Hex;
using zmtest::LinesOf;
using zmtest::WithCrc;

using IoTest = DriveBusTest;

// Map functions by table, so input and output maps run the same cases.
struct MapCase {
    const char* name;
    // Register of entry 0's value. An entry takes a pair of registers, so entry n is at valueBase
    // + 2n.
    std::uint16_t valueBase;
    // Same layout for the byte: it has a whole 32-bit pair and sits in the low 8 bits of the
    // second register.
    std::uint16_t byteBase;
    int32_t (*get)(int32_t, int32_t, int32_t, uint32_t*, uint8_t*);
    // The byte is passed as an int32_t, so a test can hand in wider values such as 0x1C3 and see
    // them cut.
    int32_t (*set)(int32_t, int32_t, int32_t, uint32_t, int32_t);
};
const MapCase kMaps[] = {
    {"input", 5082, 5126, ZET_GetInputAssignMap, ZET_SetInputAssignMap},
    {"output", 5106, 5150, ZET_GetOutputAssignMap, ZET_SetOutputAssignMap},
};

TEST_F(IoTest, GetIOInputReadsTheInputWordUpperHalfFirst) {
    drive().set_inputs(0x00010002);  // register 1010 holds 1, 1011 holds 2
    uint32_t inputs = 0;
    ASSERT_EQ(ZET_GetIOInput(kPort, 1, &inputs), RETURN_OK);
    // 1 * 65536 + 2; with the halves swapped it would be 131073.
    EXPECT_EQ(inputs, 65538u);
    // 0x03F2 is register 1010 and the count is 2, so both halves come from one read.
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x03, 0x03, 0xF2, 0x00, 0x02})));
}

TEST_F(IoTest, GetIOOutputReflectsTheOutputRegistersSet) {
    ASSERT_EQ(ZET_SetIOOutput(kPort, 1, 0, 1), RETURN_OK);
    ASSERT_EQ(ZET_SetIOOutput(kPort, 1, 2, 1), RETURN_OK);
    // Drops the two writes, so that OnlyRequest below sees just the read.
    ClearRequests();
    uint32_t outputs = 0;
    ASSERT_EQ(ZET_GetIOOutput(kPort, 1, &outputs), RETURN_OK);
    // Outputs 0 and 2 are bits 0 and 2: 1 + 4 = 5.
    EXPECT_EQ(outputs, 0x5u);
    EXPECT_EQ(Hex(OnlyRequest()), Hex(WithCrc({0x01, 0x03, 0x03, 0xF4, 0x00, 0x02})));
}

TEST_F(IoTest, SetIOOutputSendsTheLow16BitsToRegister1041PlusIndex) {
    // The result line of ZET_SetIOOutput appears from level 2 on.
    ZET_SetLogLevel(2);
    struct Case {
        int32_t index;
        int32_t value;
        int registerNo;  // -1: nothing sent
        std::uint16_t sent;
        // The expected log line shows the index after its cut to 8 bits but the value as the
        // caller gave it: 258 becomes 2, while 65543 stays although 7 is sent.
        const char* line;
    };
    // Index 8 is the last one sent and 9 the first one dropped. 256 + 2 is cut to 2 before that
    // check, so it reaches register 1041 + 2 = 1043, and -1 goes out as 0xFFFF.
    const Case cases[] = {
        {0, 65536 + 7, 1041, 7, "ZET_SetIOOutput(P3, S1, 0, 65543) return 0"},
        {8, 1, 1049, 1, "ZET_SetIOOutput(P3, S1, 8, 1) return 0"},
        {256 + 2, -1, 1043, 0xFFFF, "ZET_SetIOOutput(P3, S1, 2, -1) return 0"},
        {9, 1, -1, 0, "ZET_SetIOOutput(P3, S1, 9, 1) return 0"},
        {255, 4, -1, 0, "ZET_SetIOOutput(P3, S1, 255, 4) return 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClearRequests();
        // A dropped index also returns RETURN_OK; only the missing request tells the two apart.
        ASSERT_EQ(ZET_SetIOOutput(kPort, 1, c.index, c.value), RETURN_OK);
        const std::vector<zetsim::Request> rq = Requests();
        if (c.registerNo < 0) {
            EXPECT_TRUE(rq.empty());
            continue;
        }
        ASSERT_EQ(rq.size(), 1u);
        EXPECT_EQ(
            Hex(rq[0].bytes),
            Hex(WithCrc({0x01, 0x06, Hi(c.registerNo), Lo(c.registerNo), Hi(c.sent), Lo(c.sent)})));
        EXPECT_EQ(drive().get_register(static_cast<std::uint16_t>(c.registerNo)), c.sent);
    }
    const std::vector<std::string> lines = LinesOf(Texts(CloseAndReadLog()), "ZET_SetIOOutput");
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.line);
    // Comparing the whole list checks order and number too: the calls that sent nothing still have
    // their lines.
    EXPECT_EQ(lines, expected);
}

TEST_F(IoTest, GetAssignMapReadsTheValueThenTheByteOfEntryN) {
    for (const MapCase& m : kMaps) {
        SCOPED_TRACE(m.name);
        // Entry 3, addressed also as 256 + 3: only the low 8 bits count.
        for (int32_t entry : {3, 256 + 3}) {
            // Entry 3 lies 2 * 3 = 6 registers after the base, for the input map at 5088 and 5132.
            drive().set_register32(static_cast<std::uint16_t>(m.valueBase + 6), 0x89ABCDEF);
            drive().set_register32(static_cast<std::uint16_t>(m.byteBase + 6), 0x123456AB);
            ClearRequests();
            uint32_t value = 0;
            uint8_t byte = 0;
            ASSERT_EQ(m.get(kPort, 1, entry, &value, &byte), RETURN_OK);
            EXPECT_EQ(value, 0x89ABCDEFu);
            EXPECT_EQ(byte, 0xABu);  // the low byte of the second register
            const unsigned a = m.valueBase + 6u, b = m.byteBase + 6u;
            const std::vector<Bytes> expected = {
                WithCrc({0x01, 0x03, Hi(a), Lo(a), 0x00, 0x02}),
                WithCrc({0x01, 0x03, Hi(b), Lo(b), 0x00, 0x02}),
            };
            // The order counts as well: the value is read before the byte.
            EXPECT_EQ(Frames(Requests()), expected);
        }
    }
}

TEST_F(IoTest, GetAssignMapWithANullOutputStillMakesBothReads) {
    drive().set_register32(5106, 0x11);
    drive().set_register32(5150, 0x22);
    uint8_t byte = 0;
    // A null output skips the storing, not the read, so the traffic is the same for each
    // combination of pointers.
    ASSERT_EQ(ZET_GetOutputAssignMap(kPort, 1, 0, nullptr, &byte), RETURN_OK);
    EXPECT_EQ(byte, 0x22);
    uint32_t value = 0;
    ASSERT_EQ(ZET_GetOutputAssignMap(kPort, 1, 0, &value, nullptr), RETURN_OK);
    EXPECT_EQ(value, 0x11u);
    ASSERT_EQ(ZET_GetOutputAssignMap(kPort, 1, 0, nullptr, nullptr), RETURN_OK);
    const std::vector<zetsim::Request> rq = Requests();
    ASSERT_EQ(rq.size(), 6u);
    for (std::size_t i = 0; i < rq.size(); ++i) {
        // Three calls of two reads each: even positions are value reads, odd ones byte reads.
        const unsigned reg = i % 2 == 0 ? 5106 : 5150;
        EXPECT_EQ(Hex(rq[i].bytes), Hex(WithCrc({0x01, 0x03, Hi(reg), Lo(reg), 0x00, 0x02})));
    }
}

// The expected frames hold the register, the count 2, the data length 4 and the data with its
// upper half first. 0x13DA is 5082 and 0x1406 is 5126, the pairs of input entry 0.
TEST_F(IoTest, SetAssignMapWritesValueThenByteWithFunction0x10) {
    // (p, s, 0, 15, 257): the byte is the low 8 bits of its argument.
    ASSERT_EQ(ZET_SetInputAssignMap(kPort, 1, 0, 15, 257), RETURN_OK);
    std::vector<Bytes> expected = {
        WithCrc({0x01, 0x10, 0x13, 0xDA, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x0F}),
        WithCrc({0x01, 0x10, 0x14, 0x06, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x01}),
    };
    EXPECT_EQ(Frames(Requests()), expected);

    ClearRequests();
    // Entry 2 adds 4 registers: 5106 + 4 = 5110 is 0x13F6, and 5150 + 4 = 5154 is 0x1422.
    ASSERT_EQ(ZET_SetOutputAssignMap(kPort, 1, 2, 0xA1B2C3D4, 0xFE), RETURN_OK);
    expected = {
        WithCrc({0x01, 0x10, 0x13, 0xF6, 0x00, 0x02, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}),
        WithCrc({0x01, 0x10, 0x14, 0x22, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0xFE}),
    };
    EXPECT_EQ(Frames(Requests()), expected);
}

TEST_F(IoTest, SetThenGetAssignMapRoundTrips) {
    for (const MapCase& m : kMaps) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(m.set(kPort, 1, 5, 0xFFFF0001, 0x1C3), RETURN_OK);
        EXPECT_EQ(drive().get_register32(static_cast<std::uint16_t>(m.valueBase + 10)),
                  0xFFFF0001u);
        // Reads the full 32 bits: 0x1C3 is cut to 0xC3 before sending, so the bits above the low
        // byte arrive as 0.
        EXPECT_EQ(drive().get_register32(static_cast<std::uint16_t>(m.byteBase + 10)), 0xC3u);
        uint32_t value = 0;
        uint8_t byte = 0;
        ASSERT_EQ(m.get(kPort, 1, 5, &value, &byte), RETURN_OK);
        EXPECT_EQ(value, 0xFFFF0001u);
        EXPECT_EQ(byte, 0xC3);
    }
}

TEST_F(IoTest, MapReadStopsAtTheFirstFailureAndStoresNothing) {
    drive().set_register32(5082, 0x44);
    drive().set_register32(5126, 0x55);
    drive().set_faults(zmfaults::Silent());
    // Start values that differ from the 0x44 and 0x55 in the drive, so that a store in spite of
    // the failure would show.
    uint32_t value = 0xBEEF;
    uint8_t byte = 7;
    EXPECT_EQ(ZET_GetInputAssignMap(kPort, 1, 0, &value, &byte), RETURN_R_NORESPONSE);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(Requests().size(), 1u);  // the second read is not sent

    // The second read failing: the value read first is not stored either.
    drive().set_faults(zmfaults::Refusing(2, 5126, 5127));
    ClearRequests();
    // The first read succeeded, yet value keeps 0xBEEF: the outputs are filled only once both
    // reads are good.
    EXPECT_EQ(ZET_GetInputAssignMap(kPort, 1, 0, &value, &byte), RETURN_COMMAND_ERROR);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(IoTest, MapWriteStopsAtTheFirstFailure) {
    drive().set_register32(5082, 0x01);
    drive().set_register32(5126, 0x02);
    drive().set_faults(zmfaults::Refusing(2, 5082, 5083));
    EXPECT_EQ(ZET_SetInputAssignMap(kPort, 1, 0, 0x99, 0x98), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Requests().size(), 1u);
    // The byte write was not attempted after the refused value, so the old byte stands.
    EXPECT_EQ(drive().get_register32(5126), 0x02u);

    // The value goes through, the byte is refused: the drive keeps the new value
    // with its old byte and the second write's code is returned.
    drive().set_faults(zmfaults::Refusing(2, 5127, 5127));
    ClearRequests();
    EXPECT_EQ(ZET_SetInputAssignMap(kPort, 1, 0, 0x99, 0x98), RETURN_COMMAND_ERROR);
    EXPECT_EQ(Requests().size(), 2u);
    EXPECT_EQ(drive().get_register32(5082), 0x99u);
    EXPECT_EQ(drive().get_register32(5126), 0x02u);
}

TEST_F(IoTest, ReadsLeaveTheOutputUntouchedOnTransportFailures) {
    ForEachFault({{"silent", zmfaults::Silent(), RETURN_R_NORESPONSE},
                  {"bad CRC", zmfaults::BadCrc(), RETURN_A_CORRUPTRECVDATA}},
                 [](int32_t result) {
                     // The body runs under each fault with the code expected for it, and the
                     // outputs start afresh from recognisable values.
                     uint32_t inputs = 0x1234, outputs = 0x5678;
                     EXPECT_EQ(ZET_GetIOInput(kPort, 1, &inputs), result);
                     EXPECT_EQ(ZET_GetIOOutput(kPort, 1, &outputs), result);
                     EXPECT_EQ(inputs, 0x1234u);
                     EXPECT_EQ(outputs, 0x5678u);
                     // The calls without an output are included, because they must pass on the
                     // same transport code.
                     EXPECT_EQ(ZET_SetIOOutput(kPort, 1, 1, 1), result);
                     EXPECT_EQ(ZET_IOAssignMapReadROM(kPort, 1), result);
                 });
}

TEST_F(IoTest, ReadROMWritesTheLoadWordAndTheDriveReloadsItsMaps) {
    drive().set_rom_parameter(41, 0x0A0B0C0D);  // ROM copy of register pair 5082
    // Clears the live pair, so the value read back below can only come from the reload.
    drive().set_register32(5082, 0);
    ASSERT_EQ(ZET_IOAssignMapReadROM(kPort, 1), RETURN_OK);
    // 0x082A is register 2090; a single-register write of the load word starts the reload.
    EXPECT_EQ(Hex(OnlyRequest()),
              Hex(WithCrc({0x01, 0x06, 0x08, 0x2A, Hi(ZET_LOAD_WORD), Lo(ZET_LOAD_WORD)})));
    uint32_t value = 0;
    ASSERT_EQ(ZET_GetInputAssignMap(kPort, 1, 0, &value, nullptr), RETURN_OK);
    EXPECT_EQ(value, 0x0A0B0C0Du);
}

TEST_F(IoTest, ReadROMWaitsLongerThanAnOrdinaryCommand) {
    ASSERT_NO_FATAL_FAILURE(ExactBudgets());
    // A reply after 300 ms is beyond the 100 ms of ordinary commands but within
    // the reload's 500 ms.
    drive().set_faults(zmfaults::Delayed(300));
    EXPECT_EQ(ZET_IOAssignMapReadROM(kPort, 1), RETURN_OK);
    // The same 300 ms delay as above, now past the ordinary limit. This shows that the longer wait
    // belongs to the reload alone and does not stay on for later commands.
    EXPECT_EQ(ZET_SetIOOutput(kPort, 1, 0, 1), RETURN_R_NORESPONSE);
}

// Every function of the family, for the frame codes and the thresholds.
using Call = zmtest::LoggedCall;

// The number in each entry is the log level from which its result line is written: 3 for the
// reads, 2 for setting an output, 1 for the map writes and the reload. The lambdas copy the
// pointers, not what they point to, so word and byte must outlive the returned list.
std::vector<Call> AllCalls(uint32_t* word, uint8_t* byte) {
    return {
        {"ZET_GetIOInput", 3, [=](int32_t p, int32_t s) { return ZET_GetIOInput(p, s, word); }},
        {"ZET_GetIOOutput", 3, [=](int32_t p, int32_t s) { return ZET_GetIOOutput(p, s, word); }},
        {"ZET_SetIOOutput", 2, [](int32_t p, int32_t s) { return ZET_SetIOOutput(p, s, 1, 1); }},
        {"ZET_GetInputAssignMap", 3,
         [=](int32_t p, int32_t s) { return ZET_GetInputAssignMap(p, s, 1, word, byte); }},
        {"ZET_GetOutputAssignMap", 3,
         [=](int32_t p, int32_t s) { return ZET_GetOutputAssignMap(p, s, 1, word, byte); }},
        {"ZET_SetInputAssignMap", 1,
         [](int32_t p, int32_t s) { return ZET_SetInputAssignMap(p, s, 1, 2, 3); }},
        {"ZET_SetOutputAssignMap", 1,
         [](int32_t p, int32_t s) { return ZET_SetOutputAssignMap(p, s, 1, 2, 3); }},
        {"ZET_IOAssignMapReadROM", 1,
         [](int32_t p, int32_t s) { return ZET_IOAssignMapReadROM(p, s); }},
    };
}

TEST_F(IoTest, FrameCodesComeWithoutTrafficLineOrOutput) {
    uint32_t word = 0xCAFE;
    uint8_t byte = 0x5C;
    const std::vector<Call> calls = AllCalls(&word, &byte);
    ExpectCallsRefusedByTheFrame(calls);
    // The four reading calls share these two variables, so an unchanged value shows that none of
    // them stored anything when refused.
    EXPECT_EQ(word, 0xCAFEu);
    EXPECT_EQ(byte, 0x5C);
}

TEST_F(IoTest, EachResultLineWaitsForItsThreshold) {
    uint32_t word = 0;
    uint8_t byte = 0;
    ExpectOneLineEachAtItsThreshold(AllCalls(&word, &byte));
}

TEST_F(IoTest, ReadLinesShowTheCallersVariables) {
    // The reads log their result from level 3 on; at a lower level their lines would be missing.
    ZET_SetLogLevel(3);
    drive().set_inputs(0x00010002);
    drive().set_register32(5106, 0x0000ABCD);
    drive().set_register32(5150, 171);
    uint32_t inputs = 0;
    ASSERT_EQ(ZET_GetIOInput(kPort, 1, &inputs), RETURN_OK);
    uint8_t byte = 0;
    // Entry 256 is cut to 0. The drive holds 0xABCD there, but the null value pointer is logged as
    // 0x00000000, since there is no variable of the caller to show.
    ASSERT_EQ(ZET_GetOutputAssignMap(kPort, 1, 256, nullptr, &byte), RETURN_OK);
    ASSERT_EQ(ZET_SetOutputAssignMap(kPort, 1, 258, 0xAB, 0x1FF), RETURN_OK);

    // A failed read shows what the variables held before the call, after the
    // transport's own lines.
    drive().set_faults(zmfaults::Silent());
    uint32_t value = 0xBEEF;
    byte = 7;
    ASSERT_EQ(ZET_GetInputAssignMap(kPort, 1, 5, &value, &byte), RETURN_R_NORESPONSE);

    const std::vector<std::string> texts = Texts(CloseAndReadLog());
    // Gives the position of the first matching line, or texts.size() if there is none, so a result
    // below n means the line was found.
    auto at = [&](const std::string& line) {
        return std::find(texts.begin(), texts.end(), line) - texts.begin();
    };
    const auto n = static_cast<std::ptrdiff_t>(texts.size());
    EXPECT_LT(at("ZET_GetIOInput(P3, S1, [0x00010002]) return 0"), n);
    EXPECT_LT(at("ZET_GetOutputAssignMap(P3, S1, 0, [0x00000000], [171]) return 0"), n);
    EXPECT_LT(at("ZET_SetOutputAssignMap(P3, S1, 2, 0x000000AB, 255) return 0"), n);
    // The line gives the result as a number: RETURN_R_NORESPONSE is 6.
    const auto failed = at("ZET_GetInputAssignMap(P3, S1, 5, [0x0000BEEF], [7]) return 6");
    const auto command = at("[Error]Command(P3, S1, C0x03) return RETURN_R_NORESPONSE");
    EXPECT_LT(failed, n);
    // Also fails if the transport line is missing, because its position would then be n, which is
    // not below failed.
    EXPECT_LT(command, failed);
}

}  // namespace
