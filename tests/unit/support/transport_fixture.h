// A port's transport, opened on the scripted channel, logging into a private
// folder: the fixture of the frame, engine, statistics and primitive tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/frames.h"
#include "support/log_files.h"
#include "support/scripted_channel.h"
#include "support/transport_peer.h"
#include "transport/modbus_cb.h"

namespace zm {
namespace test {

class TransportTest : public ::testing::Test {
protected:
    // The fake clock's value when the port opens.
    virtual std::uint32_t StartClock() const { return 1000; }

    void SetUp() override {
        ResetChannel(StartClock());
        UseLogFolder(dir_);
        cb_.reset(new transport::CModBusCB(1, 9600));
        cb_->Log().SetPortName(L"Port1");
        ASSERT_EQ(cb_->OpenChannel(), 1);
        ASSERT_EQ(tail_.Next(),
                  (std::vector<std::string>{"LOG START", "OpenPort(P1) Port opened"}));
    }

    void TearDown() override { cb_.reset(); }

    // Closes the channel as RemovePort does, and returns the lines written.
    std::vector<std::string> ClosingLines() {
        {
            platform::LockGuard<platform::QueuedMutex> g(cb_->CommandLock());
            cb_->ClosePort();
        }
        return tail_.Next();
    }

    TempDir dir_;
    std::unique_ptr<transport::CModBusCB> cb_;
    LogTail tail_{dir_.File("Logfile_Port1.txt")};
    ScriptedPort line_ = Port(1);
};

// Summary line of the command frame for slave 1.
inline std::string CommandLine(int function, const char* result) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[Error]Command(P1, S1, C0x%02X) return %s", function, result);
    return buf;
}

inline std::string Dump(const Bytes& bytes) { return "Recv_Buffer : " + Hex(bytes); }

}  // namespace test
}  // namespace zm
