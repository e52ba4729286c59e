/*
 * Puts two simulated drives on a bus, opens a port object on the bus's device, and lets a test
 * look at both ends: the requests the bus recorded and the lines the port logged. Reading the log
 * destroys the port object, so port() must not be used after it.
 */
#include "channel_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "log/log_settings.h"
#include "zetmotion.h"

namespace zmchannel {

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines) {
        if (l == text) return true;
    }
    return false;
}

void ChannelTest::SetUp() {
    char tmpl[] = "/tmp/zetmotion-channel-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    zm::log::SetLogPath(std::wstring(dir_.begin(), dir_.end()) + L"/");
    bus_.add_drive(1);
    bus_.add_drive(2);
    bus_.start();
    ASSERT_EQ(ZET_SetPortDevice(kPort, bus_.device_path().c_str()), 1);
    port_.reset(new zm::registry::CModbusPort(kPort, 115200));
    port_->Log().SetPortName(L"Port3");
    ASSERT_EQ(port_->OpenChannel(), 1);
}

void ChannelTest::TearDown() {
    port_.reset();
    bus_.stop();
    std::remove((dir_ + "/Logfile_Port3.txt").c_str());
    // rmdir takes only an empty directory, so the log file has to go first.
    rmdir(dir_.c_str());
}

std::vector<zetsim::Request> ChannelTest::Requests() {
    bus_.wait_idle(3000);
    return bus_.requests();
}

std::vector<std::string> ChannelTest::CloseAndReadLogTexts() {
    port_.reset();
    std::ifstream in(dir_ + "/Logfile_Port3.txt", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    for (char c : ss.str()) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A stamp is a bracket pair at positions 0 and 18, so 19 characters are cut; a line
        // without it stays whole.
        if (line.size() >= 19 && line[0] == '[' && line[18] == ']') line = line.substr(19);
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

}  // namespace zmchannel
