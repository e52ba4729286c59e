// Opening ports, scanning for drives, attaching and detaching them.
#include <atomic>
#include <thread>

#include "support/drive_bus.h"

namespace zmtest {
namespace {

// Drives the calls that open, scan, attach, detach and close against the simulated drives 1 and 2,
// and checks them from three sides: return codes, the requests seen on the bus, and the port's
// log. ZET_GetActualPos serves as the probe of library state: RETURN_NO_PORT_OPEN means the port
// is gone, RETURN_INVALID_SLAVE that it is open without that slave, RETURN_OK that both are there.
// The closing statistics are written when the port closes, so a log is read after a close, whether
// the test asked for it or a failed scan or last detach caused it.
class ConnectionTest : public DriveBusTest {
protected:
    // GoogleTest calls SetUp after this constructor and before the test body, so a test body would
    // set the flag too late.
    ConnectionTest() { openOnSetUp_ = false; }

    // Compares whole lines, because the port's total "Comm=1(E0 F0)" is also the tail of a slave's
    // line "S1 Comm=1(E0 F0)".
    int Count(const std::vector<std::string>& texts, const std::string& line) {
        int n = 0;
        for (const std::string& t : texts) n += t == line;
        return n;
    }
};

TEST_F(ConnectionTest, AScanProbesEverySlaveNumberAndAttachesTheOneThatAnswers) {
    // A fatal assertion inside a helper returns from the helper alone; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ExactBudgets());
    drive(2).set_faults(zmfaults::Silent());
    ASSERT_EQ(ZET_Connect(kPort, kBaud), 1);

    const std::vector<zetsim::Request> rq = Requests();
    // Fatal, because the loop below indexes rq up to 30. The count also shows that a silent number
    // is not asked a second time.
    ASSERT_EQ(rq.size(), 31u);
    for (int s = 0; s <= 30; ++s) {
        EXPECT_EQ(Hex(rq[s].bytes), Hex(WithCrc({static_cast<std::uint8_t>(s), 0x11})));
    }
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_OK);
    EXPECT_EQ(ZET_GetActualPos(kPort, 2, &pos), RETURN_INVALID_SLAVE);

    const std::vector<std::string> log = Texts(CloseAndReadLog());
    EXPECT_EQ(Count(log, "AttachBoard(P3, S1) Connected"), 1);
    EXPECT_EQ(Count(log, "AttachBoard(P3, S2) Connected"), 0);
    // Closing statistics: every number asked once (plus the read of slave 1),
    // the silent ones not counted as failures.
    EXPECT_EQ(Count(log, "Comm=32(E0 F0)"), 1);
    for (int s = 0; s <= 30; ++s) {
        const std::string line =
            "S" + std::to_string(s) + " Comm=" + (s == 1 ? "2" : "1") + "(E0 F0)";
        // Slave 2 stays at 1 although its position was requested above: a call refused with
        // RETURN_INVALID_SLAVE is not counted as a command.
        EXPECT_EQ(Count(log, line), 1) << line;
    }
}

TEST_F(ConnectionTest, AScanWithoutAnswerClosesThePort) {
    ASSERT_NO_FATAL_FAILURE(ExactBudgets());
    drive(1).set_faults(zmfaults::Silent());
    drive(2).set_faults(zmfaults::Silent());
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);  // open before: closed all the same
    EXPECT_EQ(ZET_Connect(kPort, kBaud), 0);
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_NO_PORT_OPEN);
    // Needs no close first: the failed scan has already ended the log.
    const std::vector<std::string> log = Texts(LogText());
    EXPECT_EQ(Count(log, "ClosePort(P3) Port closed"), 1);
    EXPECT_EQ(log.back(), "LOG CLOSE");
}

TEST_F(ConnectionTest, ASecondScanProbesOnlyTheNumbersNotAttached) {
    ASSERT_NO_FATAL_FAILURE(ExactBudgets());
    ASSERT_EQ(ZET_Connect(kPort, kBaud), 1);
    ClearRequests();
    ASSERT_EQ(ZET_Connect(kPort, 9600), 1);
    const std::vector<zetsim::Request> rq = Requests();
    // 31 numbers less the attached 1 and 2 leave 29.
    ASSERT_EQ(rq.size(), 29u);
    for (const zetsim::Request& r : rq) {
        EXPECT_NE(r.slave, 1);
        EXPECT_NE(r.slave, 2);
    }
}

TEST_F(ConnectionTest, AttachingAnAttachedSlaveAsksNothing) {
    OpenAndAttach(1);
    // With the drive silent, the success below can come only from the library's own record of
    // attached slaves.
    drive(1).set_faults(zmfaults::Silent());
    ClearRequests();
    EXPECT_EQ(ZET_AttachSlave(kPort, 1), 1);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(ZET_AttachSlave(kPort, 2), 1);
    EXPECT_EQ(ZET_AttachSlave(9, 1), 0) << "a port that is not open";
}

TEST_F(ConnectionTest, ASlaveAbove30AnswersButCannotBeAddressed) {
    bus().add_drive(40);
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    EXPECT_EQ(ZET_AttachSlave(kPort, 40), 1);
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 40, &pos), RETURN_INVALID_SLAVE);
    ClearRequests();
    // Gives 0 without asking, even though attaching 40 succeeded and the drive would answer.
    EXPECT_EQ(ZET_IsSlaveExist(kPort, 40), 0);
    EXPECT_TRUE(Requests().empty());
    const std::vector<std::string> log = Texts(CloseAndReadLog());
    EXPECT_EQ(Count(log, "AttachBoard(P3, S40) Connected"), 1);
}

TEST_F(ConnectionTest, DetachingTheLastSlaveClosesThePort) {
    OpenAndAttach(1);
    ASSERT_EQ(ZET_AttachSlave(kPort, 2), 1);
    ZET_DetachSlave(kPort, 2);
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 2, &pos), RETURN_INVALID_SLAVE);
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_OK) << "the port stays open";
    ZET_DetachSlave(kPort, 1);
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_NO_PORT_OPEN);
    const std::vector<std::string> log = Texts(LogText());
    EXPECT_EQ(Count(log, "ClosePort(P3) Port closed"), 1);
}

TEST_F(ConnectionTest, DetachingOnAPortWithoutSlavesClosesIt) {
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    // Slave 99 was never attached; what closes the port is that no slave is left after the call.
    ZET_DetachSlave(kPort, 99);
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_NO_PORT_OPEN);
    ZET_DetachSlave(kPort, 1);  // no such port any more: nothing happens
}

TEST_F(ConnectionTest, IsSlaveExistAsksOnlyAttachedSlavesAndChangesNothing) {
    OpenAndAttach(1);
    ClearRequests();
    EXPECT_EQ(ZET_IsSlaveExist(kPort, 1), 1);
    EXPECT_EQ(Requests().size(), 1u);

    ClearRequests();
    EXPECT_EQ(ZET_IsSlaveExist(kPort, 2), 0) << "answers, but never attached";
    EXPECT_TRUE(Requests().empty());

    drive(1).set_faults(zmfaults::Silent());
    // The missing answer changes the result but not the attachment, so the position read below
    // still goes out and times out.
    EXPECT_EQ(ZET_IsSlaveExist(kPort, 1), 0);
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_R_NORESPONSE) << "still attached";
    const std::vector<std::string> log = Texts(CloseAndReadLog());
    // The existence check (function 0x11) times out without an error line, while the ordinary read
    // (0x03) logs one.
    EXPECT_EQ(Count(log, "[Error]RecvPacket(P3, S1, C0x11) Recv Timeout [Nothing Received]"), 0);
    EXPECT_EQ(Count(log, "[Error]RecvPacket(P3, S1, C0x03) Recv Timeout [Nothing Received]"), 1);
}

TEST_F(ConnectionTest, OpeningTwiceKeepsOnePortAndLowBitsNameIt) {
    EXPECT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    // 256 + 3 = 259 has the low byte 3, so this finds port 3 already open and reports success
    // without a second "Port opened" line.
    EXPECT_EQ(ZET_OpenPort(256 + kPort, 9600), 1);
    ASSERT_EQ(ZET_AttachSlave(kPort, 1), 1);
    ZET_Close(256 + kPort);
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_NO_PORT_OPEN);
    ZET_Close(kPort);  // a second close does nothing
    const std::vector<std::string> log = Texts(LogText());
    EXPECT_EQ(Count(log, "OpenPort(P3) Port opened"), 1);
    EXPECT_EQ(Count(log, "ClosePort(P3) Port closed"), 1);
}

TEST_F(ConnectionTest, APortWithoutADeviceLogsItsFailure) {
    // The path is accepted here without being opened; the failure shows at the opening.
    ASSERT_EQ(ZET_SetPortDevice(9, "/nonexistent/zetmotion-device"), 1);
    EXPECT_EQ(ZET_OpenPort(9, kBaud), 0);
    EXPECT_EQ(ZET_Connect(9, kBaud), 0);
    const std::vector<std::string> log = Texts(LogText(9));
    // One line from ZET_OpenPort and one from ZET_Connect.
    EXPECT_EQ(Count(log, "[Error]OpenPort(P9) CreatFile failed. (Last Error 2)"), 2);
    EXPECT_EQ(log.front(), "LOG START");
    int32_t pos = 0;
    EXPECT_EQ(ZET_GetActualPos(9, 1, &pos), RETURN_NO_PORT_OPEN);
    EXPECT_EQ(ZET_OpenPort(0, kBaud), 0) << "port 0 has no default device";
}

TEST_F(ConnectionTest, ReopeningAfterCloseStartsWithNoSlaveAttached) {
    OpenAndAttach(1);
    ZET_Close(kPort);
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    int32_t pos = 0;
    // RETURN_INVALID_SLAVE rather than RETURN_NO_PORT_OPEN: the port is back, its attachments are
    // not.
    EXPECT_EQ(ZET_GetActualPos(kPort, 1, &pos), RETURN_INVALID_SLAVE);
}

TEST_F(ConnectionTest, EveryPortNumberIsSafeWithNothingOpen) {
    int32_t pos = 0;
    // The 900 numbers include negative ones and meet each low-byte value at least three times;
    // -300, for example, has the low byte 212.
    for (int port = -300; port < 600; ++port) {
        EXPECT_EQ(ZET_GetActualPos(port, 1, &pos), RETURN_NO_PORT_OPEN);
        EXPECT_EQ(ZET_IsSlaveExist(port, 1), 0);
        EXPECT_EQ(ZET_AttachSlave(port, 1), 0);
        ZET_DetachSlave(port, 1);
        ZET_Close(port);
    }
}

TEST_F(ConnectionTest, ClosingAPortInUseLetsTheRunningCallsFinish) {
    OpenAndAttach(1);
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, afterClose{0}, other{0};
    std::thread user([&] {
        while (!stop.load()) {
            int32_t pos = 0;
            const int32_t r = ZET_GetActualPos(kPort, 1, &pos);
            if (r == RETURN_OK)
                ++ok;
            else if (r == RETURN_DISCONNECTED || r == RETURN_NO_PORT_OPEN)
                ++afterClose;
            else
                ++other;
        }
    });
    while (ok.load() < 20) std::this_thread::yield();
    // At least 20 reads have succeeded and the thread is still calling, so the close meets a port
    // in use.
    ZET_Close(kPort);
    while (afterClose.load() < 20) std::this_thread::yield();
    stop = true;
    // The thread holds references to the locals above, so it must end before they do. An ASSERT
    // between its start and this join could return early and destroy a joinable std::thread, which
    // terminates the program.
    user.join();
    EXPECT_EQ(other.load(), 0);
}

}  // namespace
}  // namespace zmtest
