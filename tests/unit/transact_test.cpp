// The transaction engine's one attempt, driven with hand-made requests, and
// the command frame around it: the open check, the summary line, the closing
// after RETURN_DISCONNECTED.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/drive_layout_commands.h"
#include "support/transport_fixture.h"
#include "transport/convert_words.h"

namespace zm {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// What one attempt meets on the line.
enum class Outcome { Silent, BadCrc, Good, Exception, StrayThenGood };

// The letters become the last part of the generated test names, so each outcome needs one of its
// own, and gtest accepts only letters, digits and underscores there. The "?" is reached only by a
// value that is no enumerator.
const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Silent: return "N";
    case Outcome::BadCrc: return "C";
    case Outcome::Good: return "G";
    case Outcome::Exception: return "X";
    case Outcome::StrayThenGood: return "S";
    }
    return "?";
}

// Queues one entry per call, silence included, so that the n-th call describes what the n-th
// successful write meets. If a silent outcome queued nothing, the write meant to time out would be
// given the reply scripted after it.
void Script(ScriptedPort& line, Outcome o) {
    switch (o) {
    case Outcome::Silent: line.Silence(); break;
    // Slave, function and length are those of the good reply below, so nothing but the checksum
    // can get this frame refused.
    case Outcome::BadCrc: line.ReplyFrame(WithBadCrc({0x01, 0x03, 0x02, 0x00, 0x07})); break;
    case Outcome::Good: line.ReplyFrame(ReadReply(1, {0x00, 0x07})); break;
    // 0x83 is function 0x03 with the exception bit 0x80 set, and the byte after it is the
    // exception code.
    case Outcome::Exception: line.ReplyFrame(WithCrc({0x01, 0x83, 0x04})); break;
    case Outcome::StrayThenGood:
        // Both frames hang on one write: the reply of slave 9 comes after 1 ms, that of slave 1
        // another 5 ms later, 6 ms after the request. That is well within the 100 ms budget of the
        // test, so the good frame can be reached by waiting on, without a second send.
        line.Reply({At(1, ReadReply(9, {0x00, 0x01})), At(5, ReadReply(1, {0x00, 0x07}))});
        break;
    }
}

// Every command makes one attempt: the request goes out once, whatever the
// reply, and the command answers what that attempt met. A good reply scripted
// after it is never asked for.
struct AttemptCase {
    Outcome first;
    std::int32_t result;
};

class OneAttempt : public TransportTest, public ::testing::WithParamInterface<AttemptCase> {};

// Enters the engine through the peer, below the command frame, so the result is that of the bare
// attempt.
TEST_P(OneAttempt, OneSendAndItsAnswer) {
    const AttemptCase& c = GetParam();
    Script(line_, c.first);
    // Bait for a repeated send: it would be answered with this good reply, so a failing case would
    // return RETURN_OK and two frames would be on record.
    Script(line_, Outcome::Good);
    const std::uint8_t data[4] = {0x00, 0x00, 0x00, 0x01};
    std::uint16_t value = 0;
    transport::ModbusRequest rq;
    rq.slave = 1;
    rq.function = 0x03;
    rq.data = data;
    rq.dataLength = 4;
    rq.destination = &value;
    // Between the function code and the CRC a one-register reply holds the count byte 02 and two
    // data bytes, 3 in all.
    rq.expectedReplyLength = 3;
    rq.replyBudgetMs = 100;
    // The line carries a register high byte first. The reply's 00 07 must come out as 7; copied
    // unswapped on a little-endian machine it would read 0x0700, which is 1792.
    rq.conversionMode = transport::kModeSwap16;

    EXPECT_EQ(transport::TransportPeer::Transact(*cb_, rq), c.result);
    const std::vector<Bytes> sent = line_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The request data went out unchanged behind slave and function. 84 0A is the CRC 0x0A84 over
    // the first six bytes, low byte first as Modbus RTU sends it.
    EXPECT_EQ(Hex(sent[0]), "01 03 00 00 00 01 84 0A");
    if (c.result == RETURN_OK) {
        EXPECT_EQ(value, 7);
    }
}

using O = Outcome;
INSTANTIATE_TEST_SUITE_P(
    Transact, OneAttempt,
    ::testing::Values(AttemptCase{O::Silent, RETURN_R_NORESPONSE},
                      AttemptCase{O::BadCrc, RETURN_A_CORRUPTRECVDATA},
                      AttemptCase{O::Exception, RETURN_COMMAND_ERROR},
                      AttemptCase{O::Good, RETURN_OK},
                      // A stray reply sends nothing again: the same attempt waits on.
                      AttemptCase{O::StrayThenGood, RETURN_OK}),
    [](const ::testing::TestParamInfo<AttemptCase>& i) {
        // A failing case is then listed by its letter, for instance
        // Transact/OneAttempt.OneSendAndItsAnswer/C for the bad checksum.
        return std::string(OutcomeName(i.param.first));
    });

// ---------------------------------------------------------------- command frame

class CommandFrame : public TransportTest {};

// Starts from ReadRegisters instead of the peer, so the way from the public call down to the
// engine is covered as well. A retry anywhere along it would pick up the second scripted reply and
// turn the time-out into RETURN_OK.
TEST_F(CommandFrame, EveryPrimitiveMakesOneAttempt) {
    Script(line_, O::Silent);
    Script(line_, O::Good);
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_R_NORESPONSE);
    EXPECT_EQ(line_.Sent().size(), 1u);
}

TEST_F(CommandFrame, ClosedChannelAnswersAtOnceWithoutLineOrCount) {
    // Besides closing the port this reads the closing lines away, so the empty tail_ further down
    // speaks for the refused commands alone.
    ClosingLines();
    const auto before = cb_->StatisticsSnapshot();
    const std::size_t reads = line_.Reads().size();
    // Each place gets a pattern that a refused command has no reason to write, so even storing a
    // zero would show in the checks at the end.
    std::uint16_t v = 0xAAAA;
    std::uint16_t word = 0xBEEF;
    std::uint8_t byte = 0xEE;
    std::uint32_t wide = 0x12345678;
    ZET_SlaveInfo info;
    // Filled as raw bytes, padding included, because the comparison below also goes byte by byte
    // over the whole struct.
    std::memset(&info, 0x5C, sizeof info);
    ZET_PosTableItem item;
    std::memset(&item, 0x6D, sizeof item);

    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_DISCONNECTED);
    EXPECT_EQ(cb_->WriteRegisters(1, 0, 1, &v, 100, transport::kModeSwap16), RETURN_DISCONNECTED);
    EXPECT_EQ(cb_->WriteRegisters(1, 0, 2, &wide, 100, transport::kModeSwap32),
              RETURN_DISCONNECTED);
    EXPECT_EQ(cb_->ReportSlaveId(1, &word, &byte, 50, 0), RETURN_DISCONNECTED);
    EXPECT_EQ(cb_->VendorCommand(1, 0x100, 2, &wide, 0, nullptr, 100, transport::kModeSwap32),
              RETURN_DISCONNECTED);
    EXPECT_EQ(cb_->VendorCommand(1, 0x100, 0, nullptr, 2, &wide, 100, transport::kModeSwap32),
              RETURN_DISCONNECTED);
    EXPECT_EQ(api::ReadSlaveInfo(*cb_, 1, &info), RETURN_DISCONNECTED);
    EXPECT_EQ(api::ReadRegisterBlock(*cb_, 1, 0, &item), RETURN_DISCONNECTED);
    EXPECT_EQ(api::WriteRegisterBlock(*cb_, 1, 0, &item), RETURN_DISCONNECTED);

    EXPECT_TRUE(tail_.Next().empty());
    EXPECT_TRUE(line_.Writes().empty());
    EXPECT_EQ(line_.Reads().size(), reads);
    EXPECT_EQ(line_.Purges(), 0);
    const auto after = cb_->StatisticsSnapshot();
    EXPECT_EQ(after.commands, before.commands);
    EXPECT_EQ(after.slaveCommands[1], before.slaveCommands[1]);
    EXPECT_EQ(after.failures, before.failures);
    EXPECT_EQ(after.errors, before.errors);
    // Nothing written to the caller's places, identification ones included.
    EXPECT_EQ(v, 0xAAAA);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(wide, 0x12345678u);
    for (std::size_t i = 0; i < sizeof info; ++i) {
        // ASSERT ends the test at the first changed byte instead of reporting one failure for
        // every byte of the struct.
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&info)[i], 0x5C) << "byte " << i;
    }
    for (std::size_t i = 0; i < sizeof item; ++i) {
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&item)[i], 0x6D) << "byte " << i;
    }
}

TEST_F(CommandFrame, FailedCommandLinesComeInOrderAndTheNextCommandRuns) {
    // time-out, exception, then a good reply: the channel stays open throughout.
    Script(line_, O::Silent);
    Script(line_, O::Exception);
    Script(line_, O::Good);
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_R_NORESPONSE);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_COMMAND_ERROR);
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_OK);
    EXPECT_EQ(v, 7);
    // The time-out gives a reason and a summary line; the exception gives a reason, a dump of the
    // frame and a summary. The good read adds nothing, so five lines are the whole log.
    EXPECT_EQ(tail_.Next(),
              (Lines{"[Error]RecvPacket(P1, S1, C0x03) Recv Timeout [Nothing Received]",
                     CommandLine(3, "RETURN_R_NORESPONSE"),
                     "[Error]RecvPacket(P1, S1, C0x03) Packet Command Error.",
                     Dump(WithCrc({0x01, 0x83, 0x04})), CommandLine(3, "RETURN_COMMAND_ERROR")}));
    // Three commands ran and two of them failed, so both numbers in the parentheses stand at 2.
    // Slave 1 received all three, which makes its own line repeat the totals.
    EXPECT_EQ(ClosingLines(),
              (Lines{"ClosePort(P1) Port closed", "Comm=3(E2 F2)", "S1 Comm=3(E2 F2)"}));
}

TEST_F(CommandFrame, FailureAndClosingLinesReachTheFileAtOnce) {
    // These lines carry the flush flag: they are on disk before anything else
    // pushes the stream, so a crash right after a failure keeps its reason.
    // The file is read here without flushing anything.
    const std::string file = dir_.File("Logfile_Port1.txt");
    Script(line_, O::Silent);
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_R_NORESPONSE);
    Lines onDisk = LogLines(ReadFile(file));
    EXPECT_EQ(onDisk, (Lines{"LOG START", "OpenPort(P1) Port opened",
                             "[Error]RecvPacket(P1, S1, C0x03) Recv Timeout [Nothing Received]",
                             CommandLine(3, "RETURN_R_NORESPONSE")}));
    {
        // The same steps as ClosingLines, written out here because that helper reads the log
        // through tail_, while this test looks at the file with ReadFile alone.
        platform::LockGuard<platform::QueuedMutex> g(cb_->CommandLock());
        cb_->ClosePort();
    }
    onDisk = LogLines(ReadFile(file));
    // Without three lines, end() - 3 below would point before the beginning of the vector.
    ASSERT_GE(onDisk.size(), 3u);
    EXPECT_EQ(Lines(onDisk.end() - 3, onDisk.end()),
              (Lines{"ClosePort(P1) Port closed", "Comm=1(E1 F1)", "S1 Comm=1(E1 F1)"}));
    // Scripted after the closing, so it applies to the reopening. The error number given here has
    // to reappear in the log line.
    line_.FailOpen(platform::OpenStep::SetCommState, 87);
    EXPECT_EQ(cb_->OpenChannel(), 0);
    EXPECT_EQ(LogLines(ReadFile(file)).back(),
              "[Error]OpenPort(P1) SetCommState failed. (Last Error 87)");
}

TEST_F(CommandFrame, DestroyingAnOpenPortWritesItsClosingLinesThenTheCloseLine) {
    // Slave 2 is used so that the per-slave closing line must carry the number of the slave
    // addressed, S2.
    line_.ReplyFrame(ReadReply(2, {0x00, 0x07}));
    std::uint16_t v = 0;
    EXPECT_EQ(cb_->ReadRegisters(2, 0, 1, &v, transport::kModeSwap16), RETURN_OK);
    // Runs the destructor while the port is still open. The reset in TearDown then finds an empty
    // pointer and does nothing.
    cb_.reset();
    EXPECT_FALSE(line_.HandleOpen());
    EXPECT_EQ(tail_.Next(), (Lines{"ClosePort(P1) Port closed", "Comm=1(E0 F0)", "S2 Comm=1(E0 F0)",
                                   "LOG CLOSE"}));
}

TEST_F(CommandFrame, CommandsFromSeveralThreadsTakeTurns) {
    constexpr int kThreads = 3;
    constexpr int kEach = 150;
    for (int i = 0; i < kThreads * kEach; ++i) {
        // Each reply is 7 bytes, 2 ms apart, and so takes 14 ms of fake time to arrive. A command
        // that got in between would take bytes belonging to another one. All 450 replies are
        // queued before the first thread starts, so no write can find the script empty.
        line_.Reply(Trickle(ReadReply(1, {0x00, 0x07}), 2));
    }
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Set to 0 for every command, so that the 7 of an earlier round cannot pass for
                // this one's result.
                std::uint16_t v = 0;
                if (cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16) == RETURN_OK && v == 7)
                    ++ok;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kEach) << "each command met its own reply, whole";
    EXPECT_EQ(cb_->StatisticsSnapshot().commands, static_cast<std::uint32_t>(kThreads * kEach));
    // A failed command would have left lines here.
    EXPECT_TRUE(tail_.Next().empty());
}

// Commands that queue for the command lock in a known order are sent in that
// order: the lock hands itself to the oldest waiter, so a stop sent while
// another thread polls goes out after at most the poller's current command.
TEST_F(CommandFrame, WaitingCommandsAreServedInTheOrderTheyArrived) {
    constexpr int kThreads = 6;
    for (int i = 0; i < kThreads; ++i) line_.ReplyFrame(ReadReply(1, {0x00, 0x07}));
    std::vector<std::thread> threads;
    {
        // Holding the command lock keeps every thread started below in the queue until all of them
        // have arrived.
        platform::LockGuard<platform::QueuedMutex> g(cb_->CommandLock());
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value, since the loop goes on changing i while the thread
            // runs.
            threads.emplace_back([this, i] {
                std::uint16_t v = 0;
                // The register address marks the sender. Thread 2 asks for register 102, so its
                // frame begins 01 03 00 66, and the check at the end finds 0x66, which is 102, in
                // byte 3.
                EXPECT_EQ(cb_->ReadRegisters(1, static_cast<std::uint16_t>(100 + i), 1, &v,
                                             transport::kModeSwap16),
                          RETURN_OK);
            });
            // Waits until this thread is counted as a waiter before the next is started. Without
            // it the scheduler would decide the order of arrival and the expected order of sends
            // would be chance.
            while (cb_->CommandLock().waiting() < static_cast<std::uint32_t>(i + 1)) {
                std::this_thread::yield();
            }
        }
    }
    // The join has to come after the block that holds the guard: the threads are waiting for that
    // very lock, so joining inside it would never return.
    for (std::thread& t : threads) t.join();
    const std::vector<Bytes> sent = line_.Sent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(sent[i][3], 100 + i) << "send " << i;
}

TEST_F(CommandFrame, ExchangeOnAClosedChannelSendsNothing) {
    // As when the channel is closed between the command frame's check and the
    // send: the exchange answers RETURN_DISCONNECTED and nothing goes out.
    transport::ModbusRequest rq;
    const std::uint8_t data[4] = {0, 0, 0, 1};
    rq.slave = 1;
    rq.function = 0x03;
    rq.data = data;
    rq.dataLength = 4;
    rq.expectedReplyLength = 3;
    rq.replyBudgetMs = 100;
    // The request is already complete, so the closed channel is the one thing that can stop it.
    ClosingLines();
    EXPECT_EQ(transport::TransportPeer::Transact(*cb_, rq), RETURN_DISCONNECTED);
    EXPECT_TRUE(line_.Writes().empty());
    EXPECT_TRUE(tail_.Next().empty()) << "SendPacket on a closed channel writes nothing";
}

// Each command starts with both frame buffers clear, whatever the command
// before it left there: a longer reply, or bytes that came in one read with an
// exception reply and were never counted.
TEST_F(CommandFrame, EachCommandStartsWithBothBuffersClear) {
    Bytes exceptionWithTail = WithCrc({0x01, 0x83, 0x04});
    // In one chunk with the 5-byte exception frame, these bytes land at positions 5 to 16 of
    // whatever takes the read whole.
    exceptionWithTail.insert(exceptionWithTail.end(), 12, 0xEE);
    const struct {
        const char* what;
        Bytes before;
        // How many registers the first read asks for; 8 registers match the 16 data bytes of the
        // longer reply.
        std::uint16_t registers;
    } cases[] = {
        {"a longer reply", ReadReply(1, Bytes(16, 0x5A)), 8},
        {"an exception reply with more bytes in the same read", exceptionWithTail, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint16_t values[8] = {};
        line_.ReplyFrame(c.before);
        // Its result is left unchecked, since one case succeeds and the other ends in an
        // exception; the call is there to leave bytes in both buffers. Address 0x1234 and count 8
        // make the request differ from the one that follows.
        cb_->ReadRegisters(1, 0x1234, c.registers, values, transport::kModeSwap16);
        line_.ReplyFrame(ReadReply(1, {0x00, 0x07}));
        ASSERT_EQ(cb_->ReadRegisters(1, 0, 1, values, transport::kModeSwap16), RETURN_OK);
        const Bytes reply = ReadReply(1, {0x00, 0x07});
        const Bytes request = line_.Sent().back();
        const std::uint8_t* rx = transport::TransportPeer::ReceiveBuffer(*cb_);
        const std::uint8_t* tx = transport::TransportPeer::SendBuffer(*cb_);
        EXPECT_EQ(Bytes(rx, rx + reply.size()), reply);
        // The second reply is 7 bytes long. In the first case the earlier frame had 0x5A at
        // positions 3 to 18, so without clearing, positions 7 and up would still show it.
        EXPECT_EQ(Bytes(rx + reply.size(), rx + transport::kFrameBufferSize),
                  Bytes(transport::kFrameBufferSize - reply.size(), 0));
        EXPECT_EQ(Bytes(tx, tx + request.size()), request);
        EXPECT_EQ(Bytes(tx + request.size(), tx + transport::kFrameBufferSize),
                  Bytes(transport::kFrameBufferSize - request.size(), 0));
    }
}

// ---------------------------------------------------------------- exception codes

// Each command sent leaves its slave's exception code: the code its exception
// reply carried, else 0. The reply's slave and function are not compared (an
// exception reply is the command's answer whoever sent it), so neither is
// the slave it is kept for: it is the command's.
TEST_F(CommandFrame, EachCommandLeavesItsSlavesExceptionCode) {
    const struct {
        const char* what;
        std::uint8_t slave;
        Bytes reply;  // none: silence
        std::int32_t result;
        std::uint8_t code1, code2;  // slave 1's and slave 2's codes after it
    } steps[] = {
        {"an exception reply", 1, WithCrc({0x01, 0x83, 0x04}), RETURN_COMMAND_ERROR, 4, 0},
        {"another slave's good reply", 2, ReadReply(2, {0x00, 0x07}), RETURN_OK, 4, 0},
        {"the other slave's exception", 2, WithCrc({0x02, 0x83, 0x02}), RETURN_COMMAND_ERROR, 4, 2},
        {"a good reply", 1, ReadReply(1, {0x00, 0x07}), RETURN_OK, 0, 2},
        {"an exception reply with a bad CRC", 2, WithBadCrc({0x02, 0x83, 0x03}),
         RETURN_A_CORRUPTRECVDATA, 0, 0},
        {"the largest code", 1, WithCrc({0x01, 0x83, 0xFF}), RETURN_COMMAND_ERROR, 0xFF, 0},
        {"silence", 1, {}, RETURN_R_NORESPONSE, 0, 0},
        {"an exception from slave 9", 2, WithCrc({0x09, 0x83, 0x0B}), RETURN_COMMAND_ERROR, 0,
         0x0B},
        {"an exception for another function", 1, WithCrc({0x01, 0x90, 0x01}), RETURN_COMMAND_ERROR,
         1, 0x0B},
    };
    EXPECT_EQ(cb_->LastExceptionCode(1), 0) << "before any command";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.reply.empty())
            line_.Silence();
        else
            line_.ReplyFrame(step.reply);
        std::uint16_t v = 0;
        EXPECT_EQ(cb_->ReadRegisters(step.slave, 0, 1, &v, transport::kModeSwap16), step.result);
        EXPECT_EQ(cb_->LastExceptionCode(1), step.code1);
        EXPECT_EQ(cb_->LastExceptionCode(2), step.code2);
    }
}

// A request the library refuses unsent answers RETURN_COMMAND_ERROR too: it
// clears the slave's code, so the refusal is not read as the drive's answer
// to the command before it.
TEST_F(CommandFrame, ARequestRefusedUnsentClearsTheExceptionCode) {
    const std::uint16_t words[300] = {};
    const struct {
        const char* what;
        std::function<std::int32_t()> refused;
    } cases[] = {
        {"a write of more registers than a frame holds",
         [&] { return cb_->WriteRegisters(1, 0, 300, words, 100, transport::kModeSwap16); }},
        {"a vendor command writing more than a frame holds",
         [&] {
             return cb_->VendorCommand(1, 0x100, 1, nullptr, 300, words, 100, transport::kModeRaw);
         }},
        {"the refusal of a drive function", [&] { return cb_->RefuseUnsent(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line_.ReplyFrame(WithCrc({0x01, 0x83, 0x02}));
        std::uint16_t v = 0;
        ASSERT_EQ(cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16), RETURN_COMMAND_ERROR);
        ASSERT_EQ(cb_->LastExceptionCode(1), 2);
        const std::size_t sent = line_.Sent().size();
        EXPECT_EQ(c.refused(), RETURN_COMMAND_ERROR);
        EXPECT_EQ(line_.Sent().size(), sent) << "nothing sent";
        EXPECT_EQ(cb_->LastExceptionCode(1), 0);
    }
}

// The code is read under the command lock, beside commands of other threads.
TEST_F(CommandFrame, ExceptionCodesReadBesideRunningCommandsAreWhole) {
    constexpr int kCommands = 200;
    for (int i = 0; i < kCommands; ++i) {
        line_.Reply(
            Trickle(i % 2 == 0 ? WithCrc({0x01, 0x83, 0x04}) : ReadReply(1, {0x00, 0x07}), 2));
    }
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::uint8_t code = cb_->LastExceptionCode(1);
            if (code != 0 && code != 4) ++odd;
        }
    });
    int exceptions = 0;
    for (int i = 0; i < kCommands; ++i) {
        std::uint16_t v = 0;
        if (cb_->ReadRegisters(1, 0, 1, &v, transport::kModeSwap16) == RETURN_COMMAND_ERROR) {
            ++exceptions;
            EXPECT_EQ(cb_->LastExceptionCode(1), 4);
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(exceptions, kCommands / 2);
    EXPECT_EQ(odd.load(), 0);
}

}  // namespace
}  // namespace test
}  // namespace zm
