// The registry's life cycle on the scripted channel: opening, failed openings,
// closing, references that outlive a removal, port numbers beyond 8 bits,
// reopening by an attach, and look-ups racing with changes of the list.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry/modbus_master.h"
#include "support/frames.h"
#include "support/log_files.h"
#include "support/scripted_channel.h"
#include "transport/convert_words.h"
#include "zetmotion.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;
using registry::PortRef;
using registry::Registry;

// Works through the public ZET_ functions and checks the result in the registry, in the scripted
// channel and in the log files. The registry outlives a single test, so each one has to leave it
// empty.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what earlier tests scripted and recorded; a leftover reply or failure would
        // otherwise be taken by this test. The log folder must be set before the first port opens
        // its file.
        ResetChannel();
        UseLogFolder(dir_);
    }
    // Runs before dir_ is destroyed, so the ports are dropped from the registry while their log
    // folder still exists.
    void TearDown() override { Registry().RemoveAllPorts(); }

    std::string LogFile(int port) const {
        return dir_.File("Logfile_Port" + std::to_string(port) + ".txt");
    }
    Lines LogOf(int port) const {
        // Flushes all output streams of the process, because the file is also read while its port
        // is still open and lines may be waiting in a buffer.
        std::fflush(nullptr);
        return LogLines(ReadFile(LogFile(port)));
    }

    TempDir dir_;
};

TEST_F(RegistryTest, OpeningTwiceKeepsOneEntryAndTheFirstBaudRate) {
    EXPECT_EQ(ZET_OpenPort(3, 9600), 1);
    // Answers 1 because the port is registered, without touching the device; the new rate is
    // ignored, not applied.
    EXPECT_EQ(ZET_OpenPort(3, 115200), 1);
    EXPECT_EQ(Registry().PortCount(), 1u);
    const std::vector<OpenCall> opens = Port(3).Opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].baud, 9600u);
    PortRef p = Registry().FindPort(3);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->BaudRate(), 9600u);
    EXPECT_EQ(LogOf(3), (Lines{"LOG START", "OpenPort(P3) Port opened"}));
}

// One step of the opening that fails, the system error it reports and the log line expected for
// it, without the "[Error]" prefix.
struct OpenFailure {
    const char* name;
    platform::OpenStep step;
    std::uint32_t error;
    const char* line;
};

// Test names in listings and failures, instead of raw bytes.
void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class FailedOpening : public RegistryTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(FailedOpening, IsLoggedAndNotRegistered) {
    const OpenFailure& f = GetParam();
    Port(4).FailOpen(f.step, f.error);
    EXPECT_EQ(ZET_OpenPort(4, 9600), 0);
    EXPECT_EQ(Registry().PortCount(), 0u);
    // Starts as false so that FindPort has to set it: the list holds no port at all, which is more
    // than port 4 not being found.
    bool empty = false;
    EXPECT_FALSE(Registry().FindPort(4, &empty));
    EXPECT_TRUE(empty);
    // Matters most for the steps after CreateFile, where a handle already exists and must be
    // closed again on the way out.
    EXPECT_FALSE(Port(4).HandleOpen());
    // The port object is gone with its log: the failure line, then the close line.
    EXPECT_EQ(LogOf(4), (Lines{"LOG START", std::string("[Error]") + f.line, "LOG CLOSE"}));

    // A later opening starts a new port object whose log continues the file.
    EXPECT_EQ(ZET_OpenPort(4, 9600), 1);
    EXPECT_EQ(LogOf(4), (Lines{"LOG START", std::string("[Error]") + f.line, "LOG CLOSE",
                               "LOG START", "OpenPort(P4) Port opened"}));
}

// One case for each step of the opening. The log texts are compared literally, so a change of
// wording in the library has to be made here too.
INSTANTIATE_TEST_SUITE_P(
    Registry, FailedOpening,
    ::testing::Values(OpenFailure{"create_file", platform::OpenStep::CreateFile, 2,
                                  "OpenPort(P4) CreatFile failed. (Last Error 2)"},
                      OpenFailure{"set_comm_mask", platform::OpenStep::SetCommMask, 1,
                                  "OpenPort(P4) SetCommMask failed. (Last Error 1)"},
                      OpenFailure{"setup_comm", platform::OpenStep::SetupComm, 87,
                                  "OpenPort(P4) SetupComm failed. (Last Error 87)"},
                      OpenFailure{"purge_comm", platform::OpenStep::PurgeComm, 5,
                                  "OpenPort(P4) PurgeComm failed. (Last Error 5)"},
                      OpenFailure{"set_comm_timeouts", platform::OpenStep::SetCommTimeouts, 22,
                                  "OpenPort(P4) SetCommTimeouts failed. (Last Error 22)"},
                      OpenFailure{"set_comm_state", platform::OpenStep::SetCommState, 87,
                                  "OpenPort(P4) SetCommState failed. (Last Error 87)"}),
    [](const ::testing::TestParamInfo<OpenFailure>& i) { return std::string(i.param.name); });

TEST_F(RegistryTest, ClosingAPortThatIsNotRegisteredDoesNothing) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    ZET_Close(5);
    EXPECT_EQ(Registry().PortCount(), 1u);
    EXPECT_EQ(Port(3).Closes(), 0);
    // Had the call created a port object for number 5, even briefly, its log file would exist.
    EXPECT_FALSE(FileExists(LogFile(5)));

    ZET_Close(3);
    // The second close finds nothing registered; the device must not be closed twice nor the
    // closing lines repeated.
    ZET_Close(3);
    EXPECT_EQ(Registry().PortCount(), 0u);
    EXPECT_EQ(Port(3).Closes(), 1);
    EXPECT_EQ(LogOf(3), (Lines{"LOG START", "OpenPort(P3) Port opened", "ClosePort(P3) Port closed",
                               "Comm=0(E0 F0)", "LOG CLOSE"}));
}

TEST_F(RegistryTest, RemovedPortLivesUntilTheLastReferenceGoes) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    PortRef held = Registry().FindPort(3);
    ASSERT_TRUE(held);
    // Watches the lifetime of the object without prolonging it, so that held stays the only
    // reference of the test.
    std::weak_ptr<registry::CModbusPort> watch = held;

    // Removal closes the channel at once, but the object and its log last as long as somebody
    // holds a reference. That is why "LOG CLOSE" is still missing below.
    ZET_Close(3);
    EXPECT_FALSE(Registry().FindPort(3));
    EXPECT_FALSE(watch.expired());
    EXPECT_FALSE(held->IsChannelOpen());
    // A command started after the close answers at once, without a line.
    std::uint16_t v = 0;
    EXPECT_EQ(held->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    const Lines beforeRelease = LogOf(3);
    EXPECT_EQ(beforeRelease, (Lines{"LOG START", "OpenPort(P3) Port opened",
                                    "ClosePort(P3) Port closed", "Comm=0(E0 F0)"}));

    // Gives up the last reference: the object is destroyed here, and only now is its log closed.
    held.reset();
    EXPECT_TRUE(watch.expired());
    Lines after = beforeRelease;
    after.push_back("LOG CLOSE");
    EXPECT_EQ(LogOf(3), after);
}

TEST_F(RegistryTest, OnlyTheLowEightBitsOfThePortNumberCount) {
    // 259 is 256 + 3, so port 3 is opened. The close further down uses 3 + 512 = 515 and reaches
    // the same port.
    EXPECT_EQ(ZET_OpenPort(259, 9600), 1);
    EXPECT_EQ(Port(3).Opens().size(), 1u);
    EXPECT_TRUE(Registry().FindPort(3));
    EXPECT_EQ(ZET_OpenPort(3, 9600), 1);
    EXPECT_EQ(Registry().PortCount(), 1u);
    EXPECT_EQ(LogOf(3), (Lines{"LOG START", "OpenPort(P3) Port opened"}));
    ZET_Close(3 + 512);
    EXPECT_EQ(Registry().PortCount(), 0u);
}

TEST_F(RegistryTest, PortOpenedAgainStartsWithoutSlaves) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    // The answer to the identification request, without which the slave would not be attached.
    Port(3).ReplyFrame(WithCrc({0x01, 0x11, 0x03, 0x00, 0x01, 0x02}));
    EXPECT_EQ(ZET_AttachSlave(3, 1), 1);
    EXPECT_TRUE(Registry().FindPort(3)->IsAttached(1));
    ZET_Close(3);
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    PortRef p = Registry().FindPort(3);
    // The attach marks belong to the port object. Closing discarded it, and opening again made a
    // new one.
    EXPECT_FALSE(p->IsAttached(1));
    EXPECT_EQ(p->AttachedCount(), 0);
}

// A give-up leaves the port registered with its channel closed.
void GiveUpOnPort3() {
    PortRef p = Registry().FindPort(3);
    // A failed assertion leaves only this helper, not the test that called it. The reference is
    // local, so none outlives the call.
    ASSERT_TRUE(p);
    // The read fails with a device error instead of timing out; this is what closes the channel
    // while the port stays in the list.
    Port(3).Reply({ReadFails(1, 31)});
    std::uint16_t v = 0;
    ASSERT_EQ(p->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    ASSERT_FALSE(p->IsChannelOpen());
}

TEST_F(RegistryTest, OpeningARegisteredClosedPortLeavesItClosed) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    GiveUpOnPort3();
    // The 1 only says that the port is registered. A caller cannot take it as proof of an open
    // line; attaching a slave is what reopens it.
    EXPECT_EQ(ZET_OpenPort(3, 9600), 1);
    EXPECT_FALSE(Registry().FindPort(3)->IsChannelOpen());
    EXPECT_EQ(Port(3).Opens().size(), 1u);
}

TEST_F(RegistryTest, AttachBoardReopensAChannelClosedByAGiveUp) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    GiveUpOnPort3();
    Port(3).ReplyFrame(WithCrc({0x01, 0x11, 0x03, 0x00, 0x01, 0x02}));
    EXPECT_EQ(ZET_AttachSlave(3, 1), 1);
    const std::vector<OpenCall> opens = Port(3).Opens();
    // The attach call carries no baud rate, so the second opening must use the one the port kept
    // from its first.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_TRUE(opens[1].succeeded) << "the device was still held after the give-up";
    EXPECT_EQ(opens[1].baud, 9600u);
    PortRef p = Registry().FindPort(3);
    EXPECT_TRUE(p->IsChannelOpen());
    EXPECT_TRUE(p->IsAttached(1));
    const Lines log = LogOf(3);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "OpenPort(P3) Port opened");
    EXPECT_EQ(log.back(), "AttachBoard(P3, S1) Connected");
}

TEST_F(RegistryTest, AttachBoardWhoseReopeningFailsAnswers0) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    GiveUpOnPort3();
    Port(3).FailOpen(platform::OpenStep::CreateFile, 2);
    EXPECT_EQ(ZET_AttachSlave(3, 1), 0);
    EXPECT_FALSE(Registry().FindPort(3)->IsAttached(1));
    EXPECT_EQ(LogOf(3).back(), "[Error]OpenPort(P3) CreatFile failed. (Last Error 2)");
    // The one frame sent is the read request from GiveUpOnPort3.
    EXPECT_TRUE(Port(3).Sent().size() == 1u) << "no identification request on a closed channel";
}

// A slave still marked attached is no reason to answer 1 over a line that did
// not reopen: "reattach, then go on" must not go on. ZET_Connect answers 0 too.
TEST_F(RegistryTest, AttachedSlaveOverALineThatDoesNotReopenAnswers0) {
    Port(3).ReplyFrame(WithCrc({0x01, 0x11, 0x03, 0x00, 0x01, 0x02}));
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    ASSERT_EQ(ZET_AttachSlave(3, 1), 1);
    GiveUpOnPort3();
    Port(3).FailOpen(platform::OpenStep::CreateFile, 2);
    EXPECT_EQ(ZET_AttachSlave(3, 1), 0);
    // The mark survives both the give-up and the failed reopening, so the answer 0 does not mean
    // that the slave was detached.
    EXPECT_TRUE(Registry().FindPort(3)->IsAttached(1));
    // One failure for each slave number that ZET_Connect tries, 0 to 30, since every attach over
    // the closed channel attempts to reopen it.
    for (int k = 0; k < 31; ++k) Port(3).FailOpen(platform::OpenStep::CreateFile, 2);
    EXPECT_EQ(ZET_Connect(3, 9600), 0);
    EXPECT_EQ(Registry().PortCount(), 0u);
    // The silence is taken by slave 0, which is asked first; the reply then falls to slave 1.
    Port(3).Silence().ReplyFrame(WithCrc({0x01, 0x11, 0x03, 0x00, 0x01, 0x02}));
    EXPECT_EQ(ZET_Connect(3, 9600), 1);
}

TEST_F(RegistryTest, ConnectAttachesTheSlavesThatAnswer) {
    // Slave 1 answers; every other number stays silent.
    Port(3).Silence().ReplyFrame(WithCrc({0x01, 0x11, 0x03, 0x00, 0x01, 0x02}));
    EXPECT_EQ(ZET_Connect(3, 9600), 1);
    PortRef p = Registry().FindPort(3);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->AttachedCount(), 1);
    EXPECT_TRUE(p->IsAttached(1));
    EXPECT_EQ(Port(3).Sent().size(), 31u);
    // The port must lose this reference before the close, or its destruction and with it "LOG
    // CLOSE" would come after the log is read.
    p.reset();
    ZET_Close(3);
    // One command for each of the 31 numbers makes Comm=31. The 30 silent slaves leave no error
    // lines: during this search no answer is an expected outcome.
    Lines expected{"LOG START", "OpenPort(P3) Port opened", "AttachBoard(P3, S1) Connected",
                   "ClosePort(P3) Port closed", "Comm=31(E0 F0)"};
    for (int s = 0; s <= 30; ++s) expected.push_back("S" + std::to_string(s) + " Comm=1(E0 F0)");
    expected.push_back("LOG CLOSE");
    EXPECT_EQ(LogOf(3), expected);
}

TEST_F(RegistryTest, ConnectWithNoAnswerRemovesThePort) {
    EXPECT_EQ(ZET_Connect(3, 9600), 0);
    EXPECT_EQ(Registry().PortCount(), 0u);
    EXPECT_FALSE(Port(3).HandleOpen());
}

TEST_F(RegistryTest, LookUpsRaceWithOpeningAndClosing) {
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop variable changes and ends while the thread is
        // running.
        readers.emplace_back([&, t] {
            std::vector<PortRef> kept;
            while (!stop.load()) {
                for (std::uint8_t port = 1; port <= 4; ++port) {
                    bool empty = false;
                    PortRef p = Registry().FindPort(port, &empty);
                    // Not finding the port is normal here, as the main thread keeps removing it.
                    if (!p) continue;
                    ++found;
                    EXPECT_EQ(p->PortNumber(), port);
                    EXPECT_FALSE(empty);
                    (void)p->IsChannelOpen();
                    (void)p->IsAttached(1);
                    // Hold some references past their removal, so that ports
                    // are also destroyed on these threads.
                    if ((found.load() + t) % 7 == 0) kept.push_back(p);
                    // Keeps at most three references. Dropping the oldest may release the last one
                    // to a removed port and so destroy it on this thread.
                    if (kept.size() > 3) kept.erase(kept.begin());
                }
                (void)ZET_IsSlaveExist(2, 1);
            }
        });
    }
    for (int round = 0; round < 600; ++round) {
        const std::uint8_t port = static_cast<std::uint8_t>(1 + round % 4);
        // Must succeed even while a reader still holds the previous object for this number, which
        // works because removal closes the channel without waiting for the references.
        EXPECT_EQ(Registry().AddPort(port, 9600), 1);
        // Removes the port two places from the one just added: round 4 adds port 1 and removes
        // port 3. Every third round removes nothing, so the length of the list varies.
        if (round % 3 != 0) Registry().RemovePort(static_cast<std::uint8_t>(1 + (round + 2) % 4));
        std::this_thread::yield();
    }
    stop.store(true);
    // When the readers have ended, their kept references are gone too, so the final removal leaves
    // no port alive and the handles can be counted.
    for (std::thread& t : readers) t.join();
    Registry().RemoveAllPorts();
    EXPECT_EQ(Registry().PortCount(), 0u);
    for (std::uint8_t port = 1; port <= 4; ++port) {
        EXPECT_FALSE(Port(port).HandleOpen()) << "port " << int(port);
        // As many closings as openings: no handle was lost and none was closed twice.
        EXPECT_EQ(Port(port).Opens().size(), static_cast<std::size_t>(Port(port).Closes()));
    }
}

// Hang-ups and attaches at once: one thread's commands keep failing with
// device errors (each closes the channel, by a give-up or with its closing
// lines) while another thread keeps reattaching. Every read, write and close
// must meet an open handle of this port (the scripted channel reports any
// other use as a failure), and afterwards exactly the handles opened and not
// closed are those the port still counts as open.
TEST_F(RegistryTest, HangUpsAndAttachesFromTwoThreadsNeverShareAHandle) {
    ASSERT_EQ(ZET_OpenPort(3, 9600), 1);
    PortRef p = Registry().FindPort(3);
    ASSERT_TRUE(p);
    constexpr int kRounds = 400;
    // 1600 failures for the 800 calls of both threads, so that no write finds the script used up
    // and succeeds. The last loop of the test confirms it.
    for (int i = 0; i < 4 * kRounds; ++i) Port(3).FailWrite(i % 2 == 0 ? 31 : 1117);
    std::thread hangUps([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::uint16_t w = 0;
            // The result is the same whether the channel was open and the write failed, or the
            // other thread had not reopened it yet.
            EXPECT_EQ(p->ReadRegisters(1, 0, 1, &w, transport::kModeSwap16), RETURN_DISCONNECTED);
        }
    });
    std::thread attaches([&] {
        // Even after a successful reopening the identification request cannot be written, so no
        // attach succeeds.
        for (int i = 0; i < kRounds; ++i) EXPECT_EQ(Registry().AttachBoard(3, 1), 0);
    });
    hangUps.join();
    attaches.join();
    int opened = 0;
    // The recorded openings may include failed ones, which gave no handle and must not be counted.
    for (const OpenCall& o : Port(3).Opens()) opened += o.succeeded ? 1 : 0;
    EXPECT_EQ(opened - Port(3).Closes(), p->IsChannelOpen() ? 1 : 0) << "a handle was lost";
    EXPECT_EQ(Port(3).HandleOpen(), p->IsChannelOpen());
    for (const WriteCall& w : Port(3).Writes()) EXPECT_NE(w.error, 0u);
}

}  // namespace
}  // namespace test
}  // namespace zm
