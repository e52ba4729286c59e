// Who holds a serial device (POSIX, where the system tells: the open files under
// /proc), and whether a holder is the zetmotion server, which announces itself
// with one file per process:
//   $XDG_RUNTIME_DIR/zetmotion/server-<pid>.json (XDG_RUNTIME_DIR absolute), else
//   /tmp/zetmotion-<uid>/server-<pid>.json, holding
//   {"pid": 1234, "url": "http://127.0.0.1:8080/", "ports": [{"port": 3, "device":
//   "/dev/ttyUSB0"}]}
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zet {

struct DeviceHolder {
    long pid = 0;
    std::string command;  // its command line, shortened, or its name
};

// The other processes that have the device open; empty where the system does
// not say (another user's processes, or no /proc).
std::vector<DeviceHolder> FindDeviceHolders(const std::string& device);

// The other processes that have the device open as a second reader would, for
// a warning: for a pseudo-terminal, the processes at its other end (holding
// /dev/ptmx, as the simulator does) are the line itself and are left out.
std::vector<DeviceHolder> FindOtherReaders(const std::string& device);

// The URL of the zetmotion server with that pid when its file lists the device.
// Only a file of this user, in a folder of this user, is believed.
std::optional<std::string> ZetServerUrl(long pid, const std::string& device);

// The folder of the server files, as above.
std::string ServerFileFolder();

// "server-<pid>.json" content pieces: every value of "key": "text" in order.
std::vector<std::string> JsonStringValues(const std::string& json, const std::string& key);

}  // namespace zet
