#include "support/drive_bus.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zmtest {

namespace {

std::uint16_t Crc(const Bytes& b) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : b) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(path);
            } else {
                unlink(path.c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

}  // namespace

Bytes WithCrc(const Bytes& bytes) {
    Bytes out = bytes;
    const std::uint16_t crc = Crc(bytes);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

Bytes WithCrc(std::initializer_list<std::uint8_t> bytes) { return WithCrc(Bytes(bytes)); }

std::string Hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

DriveBusTest::DriveBusTest() {
    char tmpl[] = "/tmp/zetmotion-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    logDir_ = dir != nullptr ? dir : "/tmp";
}

void DriveBusTest::SetUp() {
    ASSERT_EQ(ZET_SetLogPath(Wide(logDir_).c_str()), 1);
    bus_.add_drive(1);
    bus_.add_drive(2);
    bus_.start();
    ASSERT_EQ(ZET_SetPortDevice(kPort, bus_.device_path().c_str()), 1);
    if (openOnSetUp_) {
        OpenAndAttach(1);
        ClearRequests();
    }
}

void DriveBusTest::TearDown() {
    for (int port = 0; port < 256; ++port) ZET_Close(port);
    bus_.stop();
    RemoveTree(logDir_);
}

void DriveBusTest::OpenAndAttach(int slave) {
    ASSERT_EQ(ZET_OpenPort(kPort, kBaud), 1);
    ASSERT_EQ(ZET_AttachSlave(kPort, slave), 1);
}

std::vector<zetsim::Request> DriveBusTest::Requests() {
    bus_.wait_idle(3000);
    return bus_.requests();
}

Bytes DriveBusTest::OnlyRequest() {
    const std::vector<zetsim::Request> rq = Requests();
    EXPECT_EQ(rq.size(), 1u);
    return rq.empty() ? Bytes() : rq.back().bytes;
}

std::string DriveBusTest::LogPath(int port) const {
    return logDir_ + "/Modbus_Logfile_Port" + std::to_string(port) + ".txt";
}

std::string DriveBusTest::CloseAndReadLog(int port) {
    ZET_Close(port);
    return LogText(port);
}

std::vector<std::string> DriveBusTest::Texts(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(log)) {
        // "[yy-mm-dd hh:mm:ss]" is 19 characters; dump lines carry no stamp.
        if (line.size() >= 19 && line[0] == '[' && line[18] == ']') {
            out.push_back(line.substr(19));
        } else {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace zmtest
