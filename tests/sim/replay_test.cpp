// A bus replaying a port log: each request is answered as the log recorded, in
// the log's order per request; what the log does not hold gets no answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "line.h"
#include "zetsim/replay.h"
#include "zetsim/simulator.h"

using namespace simtest;

namespace {

// Stamps as the library writes them; the replay reads past them.
const char* const kLog =
    "[27-01-04 00:00:00]LOG START\r\n"
    "[27-01-04 00:00:00]OpenPort(P1) Port opened\r\n"
    "[27-01-04 00:00:00]AttachBoard(P1, S1) Connected\r\n"
    "[27-01-04 00:00:00]ZET_GetActualPos(P1, S1, [-5]) return 0\r\n"
    "[27-01-04 00:00:00]ZET_GetActualPos(P1, S1, [1234567]) return 0\r\n"
    // A reply from slave 9, then the drive's own: the stray, then the values.
    "[27-01-04 00:00:01][Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 9)\r\n"
    "[27-01-04 00:00:01]ZET_GetParameter(P1, S1, 23, [80]) return 0\r\n"
    // A partial reply, its bytes dumped.
    "[27-01-04 00:00:01][Error]RecvPacket(P1, S1, C0x03) Recv Timeout [Read:4]\r\n"
    "Recv_Buffer : 01 03 04 00\r\n"
    "[27-01-04 00:00:01][Error]Command(P1, S1, C0x03) return RETURN_R_NORESPONSE\r\n"
    "[27-01-04 00:00:01]ZET_GetAxisStatus(P1, S1, [0x00000000]) return 6\r\n"
    // A refused write and a damaged acknowledgement.
    "[27-01-04 00:00:02][Error]RecvPacket(P1, S1, C0x06) Packet Command Error.\r\n"
    "Recv_Buffer : 01 86 04 43 A3\r\n"
    "[27-01-04 00:00:02][Error]Command(P1, S1, C0x06) return RETURN_COMMAND_ERROR\r\n"
    "[27-01-04 00:00:02]ZET_ServoEnable(P1, S1, 1) return 130\r\n"
    "[27-01-04 00:00:02][Error]Command(P1, S1, C0x06) return RETURN_A_CORRUPTRECVDATA\r\n"
    "[27-01-04 00:00:02]ZET_MoveStop(P1, S1) return 7\r\n"
    "[27-01-04 00:00:02]ZET_MoveStop(P1, S1) return 0\r\n"
    // Stray replies until the master gave up (at its time limit, after 3).
    "[27-01-04 00:00:03][Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 4)\r\n"
    "[27-01-04 00:00:03][Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 4)\r\n"
    "[27-01-04 00:00:03][Error]RecvPacket(P1, S1, C0x03) Different Slave Number. (Recv_Slave 4)\r\n"
    "[27-01-04 00:00:03][Error]RecvPacket(P1, S1, C0x03) Gave up after 3 stray replies.\r\n"
    "[27-01-04 00:00:03][Error]Command(P1, S1, C0x03) return RETURN_A_INCORRECTTARGET\r\n"
    "[27-01-04 00:00:03]ZET_GetCommandPos(P1, S1, [0]) return 10\r\n"
    // A call the replay does not rebuild.
    "[27-01-04 00:00:03]ZET_PosTableReadItem(P1, S1, 3, [1, 2, 3, 4, 5, 6, ...]) return 0\r\n"
    "[27-01-04 00:00:03]ClosePort(P1) Port closed\r\n";

Bytes bad_crc(Bytes b) {
    b[b.size() - 1] ^= 0xFF;
    b[b.size() - 2] ^= 0xFF;
    return b;
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        replay = zetsim::Replay::FromLogText(kLog, error);
        ASSERT_TRUE(replay) << error;
        zetsim::BusOptions options;
        options.replay = replay;
        bus = std::make_unique<zetsim::Bus>(options);
        bus->start();
        line = std::make_unique<Line>(bus->device_path());
        ASSERT_TRUE(line->is_open());
    }
    std::shared_ptr<zetsim::Replay> replay;
    std::unique_ptr<zetsim::Bus> bus;
    std::unique_ptr<Line> line;
};

TEST_F(ReplayTest, AnswersAsTheLogRecordedInItsOrder) {
    EXPECT_EQ(replay->exchanges(), 9u);
    EXPECT_EQ(replay->skipped_lines(), 1u);
    EXPECT_EQ(replay->slaves(), std::vector<uint8_t>{1});
    // Identification, then the two positions in the log's order.
    EXPECT_EQ(
        line->transact(with_crc({1, 0x11}), 8),
        with_crc({1, 0x11, 3, zetsim::kIdentityD0, zetsim::kIdentityD1, zetsim::kIdentityD2}));
    EXPECT_EQ(line->transact(read_req(1, 1002, 2), 9), with_crc({1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFB}));
    EXPECT_EQ(line->transact(read_req(1, 1002, 2), 9), with_crc({1, 3, 4, 0x00, 0x12, 0xD6, 0x87}));
    // The stray frame first, then the parameter's value.
    const Bytes stray = with_crc({9, 3, 4, 0, 0, 0, 80});
    EXPECT_EQ(line->transact(read_req(1, 5046, 2), 18),
              plus(stray, with_crc({1, 3, 4, 0, 0, 0, 80})));
    // The partial reply's four bytes, then silence.
    EXPECT_EQ(line->transact(read_req(1, 1000, 2), 9, 1000), (Bytes{1, 3, 4, 0}));
    // The refused write's exception as dumped; the damaged acknowledgement; then a good one.
    EXPECT_EQ(line->transact(write1(1, 2033, 1), 5), (Bytes{1, 0x86, 4, 0x43, 0xA3}));
    EXPECT_EQ(line->transact(write1(1, 2032, 1), 8), bad_crc(write1(1, 2032, 1)));
    EXPECT_EQ(line->transact(write1(1, 2032, 1), 8), write1(1, 2032, 1));
    // The strays, on to the master's limit of 31, so it gives up as it did.
    const Bytes stray4 = with_crc({4, 3, 4, 0, 0, 0, 0});
    const Bytes strays = line->transact(read_req(1, 1004, 2), 40 * stray4.size(), 1000);
    ASSERT_EQ(strays.size(), 31 * stray4.size());
    EXPECT_EQ(Bytes(strays.end() - stray4.size(), strays.end()), stray4);
    EXPECT_EQ(replay->remaining(), 0u);
    EXPECT_TRUE(replay->unmatched().empty());
}

TEST_F(ReplayTest, ARequestTheLogHasNoAnswerForGetsNone) {
    ASSERT_FALSE(line->transact(read_req(1, 1002, 2), 9).empty());
    ASSERT_FALSE(line->transact(read_req(1, 1002, 2), 9).empty());
    // Asked once more than recorded; never recorded (register, count, slave, function).
    const Bytes unseen[] = {read_req(1, 1002, 2), read_req(1, 1006, 2), read_req(1, 1002, 4),
                            read_req(2, 1002, 2), write1(1, 2035, 1)};
    for (const Bytes& request : unseen) EXPECT_TRUE(line->transact(request, 9, 150).empty());
    ASSERT_EQ(replay->unmatched().size(), 5u);
    EXPECT_EQ(replay->unmatched()[3], read_req(2, 1002, 2));
    EXPECT_EQ(zetsim::DescribeReplay(*replay),
              "ok replay exchanges 9 remaining 7 unmatched 5 skipped 1 slaves 1");
}

TEST(ReplayLog, WithoutExchangesIsRefused) {
    std::string error;
    EXPECT_FALSE(zetsim::Replay::FromLogText("[27-01-04 00:00:00]LOG START\r\n", error));
    EXPECT_NE(error.find("log level 3"), std::string::npos) << error;
    EXPECT_FALSE(zetsim::Replay::FromLogFile("/nonexistent/port.log", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
