// zetmotion.dll reaching drives behind a network through the port map: the
// environment (ZETMOTION_PORT<n>) and zetmotion-ports.txt beside the DLL give
// a port a tcp:// or rfc2217:// address, served by ser2net bridging to the
// simulator. run_wine_tests.sh starts ser2net and passes its ports in
// ZM_SER2NET_RAW and ZM_SER2NET_TELNET, and a port nothing listens on in
// ZM_FREE_PORT. The program runs from a folder of its own with its own copy
// of the DLL, so the map file it writes concerns it alone.
#include "test_support.h"
#include "zet_exports.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBaud = 115200;

zmt::Api& api() { return zmt::shared_api(); }

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string raw_address() { return "tcp://127.0.0.1:" + env("ZM_SER2NET_RAW"); }
std::string telnet_address() { return "rfc2217://127.0.0.1:" + env("ZM_SER2NET_TELNET"); }

// zetmotion-ports.txt beside the loaded DLL, written for one case and removed
// at its end.
class MapFile {
public:
    explicit MapFile(const std::string& text) {
        wchar_t dll[MAX_PATH];
        GetModuleFileNameW(api().module, dll, MAX_PATH);
        path_ = dll;
        path_ = path_.substr(0, path_.find_last_of(L"\\/") + 1) + L"zetmotion-ports.txt";
        FILE* f = _wfopen(path_.c_str(), L"wb");
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    ~MapFile() { DeleteFileW(path_.c_str()); }

private:
    std::wstring path_;
};

std::vector<std::string> log_of(int port) {
    std::string text;
    zmt::read_file(zmt::current_dir() + L"\\Modbus_Logfile_Port" + std::to_wstring(port) + L".txt",
                   text);
    return zmt::split_lines(text);
}

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// The drive answers through the port: slave 1 attached, a status read.
void expect_drive_on(int port) {
    zmt::Api& a = api();
    REQUIRE(a.ZET_Connect && a.ZET_GetAxisStatus && a.ZET_Close);
    CHECK_EQ(a.ZET_Connect(port, kBaud), 1);
    std::uint32_t status = 0;
    CHECK_EQ(a.ZET_GetAxisStatus(port, 1, &status), RETURN_OK);
    a.ZET_Close(port);
}

}  // namespace

ZMT_CASE(environment_gives_a_tcp_address) {
    SetEnvironmentVariableA("ZETMOTION_PORT7", raw_address().c_str());
    expect_drive_on(7);
    CHECK(has_line(log_of(7), "OpenPort(P7) Port opened (" + raw_address() + ")"));
}

ZMT_CASE(map_file_gives_an_rfc2217_address) {
    MapFile map("# drives behind the device server\r\n\r\n8 = " + telnet_address() + "\r\n");
    expect_drive_on(8);
    CHECK(has_line(log_of(8), "OpenPort(P8) Port opened (" + telnet_address() + ")"));
}

ZMT_CASE(environment_comes_before_the_file) {
    MapFile map("8 = " + telnet_address() + "\n");
    SetEnvironmentVariableA("ZETMOTION_PORT8", raw_address().c_str());
    expect_drive_on(8);
    CHECK(has_line(log_of(8), "OpenPort(P8) Port opened (" + raw_address() + ")"));
}

// A map with a line that cannot be read opens nothing, not even COM3, where
// the simulator would answer.
ZMT_CASE(unreadable_map_opens_nothing) {
    MapFile map("8 = " + raw_address() + "\nthree = COM3\n");
    zmt::Api& a = api();
    REQUIRE(a.ZET_OpenPort);
    CHECK_EQ(a.ZET_OpenPort(3, kBaud), 0);
    CHECK(has_line(log_of(3), "[Error]OpenPort(P3) Port map zetmotion-ports.txt line 2: expected"));
}

ZMT_CASE(refused_connection_is_named_in_the_log) {
    SetEnvironmentVariableA("ZETMOTION_PORT9", ("tcp://127.0.0.1:" + env("ZM_FREE_PORT")).c_str());
    zmt::Api& a = api();
    REQUIRE(a.ZET_OpenPort);
    CHECK_EQ(a.ZET_OpenPort(9, kBaud), 0);
    CHECK(has_line(log_of(9), "[Error]OpenPort(P9) Connect to 127.0.0.1 port " +
                                  env("ZM_FREE_PORT") + " failed: "));
}

ZMT_CASE(without_a_map_port_n_is_comn) {
    expect_drive_on(3);
    CHECK(has_line(log_of(3), "OpenPort(P3) Port opened"));
    CHECK(!has_line(log_of(3), "Port opened ("));
}

int main(int argc, char** argv) { return zmt::main(argc, argv); }
