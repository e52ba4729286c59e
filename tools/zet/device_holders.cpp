/*
 * Answers who else is using a serial device and, where a holder has published a server file, at
 * which URL it can be reached. FindDeviceHolders identifies the device by file system and inode,
 * first through /proc/locks and otherwise through the open descriptors under /proc;
 * FindOtherReaders filters that list for pseudo-terminals. ZetServerUrl checks who owns a pid's
 * server file, then reads it with a plain string scan instead of a JSON parser. On Windows the
 * holder and URL lookups give empty results.
 */
#include "device_holders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "text.h"

namespace zet {

namespace {

#if !defined(_WIN32)
// A path that cannot be resolved comes back unchanged, so callers can compare results without a
// failure case.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Reads up to the limit or the end of the data instead of asking for the size, since files under
// /proc report size 0. A file that cannot be opened gives an empty string.
std::string ReadSmallFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string out;
    char c;
    while (out.size() < limit && in.get(c)) out += c;
    return out;
}

std::string CommandOf(const std::string& pid) {
    std::string cmd = ReadSmallFile("/proc/" + pid + "/cmdline", 200);
    // The kernel ends each argument in cmdline with a NUL byte; "zet", NUL, "log", NUL becomes
    // "zet log" once the trailing space is stripped.
    for (char& c : cmd)
        if (c == '\0') c = ' ';
    while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
    // Kernel threads and zombies have an empty cmdline, so the short name in comm, which ends in a
    // newline, stands in.
    if (cmd.empty()) {
        cmd = ReadSmallFile("/proc/" + pid + "/comm", 64);
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == ' ')) cmd.pop_back();
    }
    return cmd;
}

bool IsNumber(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A regular file (not a link) owned by this user, in a folder owned by this user.
bool Trusted(const std::string& folder, const std::string& file) {
    struct stat d {};
    struct stat f {};
    return lstat(folder.c_str(), &d) == 0 && S_ISDIR(d.st_mode) && d.st_uid == getuid() &&
           lstat(file.c_str(), &f) == 0 && S_ISREG(f.st_mode) && f.st_uid == getuid();
}

// The processes with an flock on the device, from /proc/locks: lines such as
// "1: FLOCK  ADVISORY  WRITE 13966 00:1e:4 0 EOF" (pid, then the file system's
// major and minor number in hex and the inode).
std::vector<long> LockHolders(const std::string& device) {
    std::vector<long> pids;
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return pids;
    // Written in the notation of /proc/locks so that the fields compare as text: major 0, minor 30
    // and inode 4 give "00:1e:4".
    const std::string id =
        Format("%02x:%02x:%llu", static_cast<unsigned>(major(st.st_dev)),
               static_cast<unsigned>(minor(st.st_dev)), static_cast<unsigned long long>(st.st_ino));
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, file;
        words >> number >> kind;
        if (kind == "->") words >> kind;  // a waiter
        words >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && file == id) pids.push_back(std::strtol(pid.c_str(), nullptr, 10));
    }
    return pids;
}
#endif

}  // namespace

std::vector<DeviceHolder> FindDeviceHolders(const std::string& device) {
    std::vector<DeviceHolder> holders;
#if !defined(_WIN32)
    // The lock holder is the one that keeps others out; without one, every
    // process that has the device open.
    for (long pid : LockHolders(device)) holders.push_back({pid, CommandOf(std::to_string(pid))});
    if (!holders.empty()) return holders;
    // The same file, not the same name: terminals of another devpts instance
    // (another container or mount namespace) share the names.
    struct stat target {};
    if (stat(device.c_str(), &target) != 0) return holders;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (dirent* p = readdir(proc)) {
        // Passes over the entries of /proc that are not processes, and over this process, which
        // may have the device open itself.
        if (!IsNumber(p->d_name) || self == p->d_name) continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) continue;  // not ours to look at
        bool holds = false;
        while (dirent* f = readdir(fds)) {
            if (!IsNumber(f->d_name)) continue;
            struct stat st {};
            // stat follows the descriptor's link to the open file itself. Device and inode must
            // both match, because an inode number is unique only within one file system.
            if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
                st.st_ino == target.st_ino) {
                holds = true;
                // One match is enough: a process with several descriptors on the device is listed
                // once.
                break;
            }
        }
        closedir(fds);
        if (holds) holders.push_back({std::strtol(p->d_name, nullptr, 10), CommandOf(p->d_name)});
    }
    closedir(proc);
#else
    (void)device;
#endif
    return holders;
}

std::vector<DeviceHolder> FindOtherReaders(const std::string& device) {
    std::vector<DeviceHolder> readers;
#if !defined(_WIN32)
    // Resolved first, so that a link pointing to a pseudo-terminal is recognised as one too.
    const bool pty = RealPath(device).rfind("/dev/pts/", 0) == 0;
    for (const DeviceHolder& h : FindDeviceHolders(device)) {
        bool master = false;
        const std::string fdDir = "/proc/" + std::to_string(h.pid) + "/fd";
        if (pty) {
            if (DIR* fds = opendir(fdDir.c_str())) {
                while (dirent* f = readdir(fds)) {
                    char buf[PATH_MAX];
                    const ssize_t n =
                        readlink((fdDir + "/" + f->d_name).c_str(), buf, sizeof buf - 1);
                    // readlink does not terminate the buffer, so the text is built from the length
                    // n. It fails on "." and "..", which are skipped that way.
                    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == "/dev/ptmx")
                        master = true;
                }
                closedir(fds);
            }
        }
        // A holder whose descriptors cannot be listed is kept, as nothing shows it to be the other
        // end.
        if (!master) readers.push_back(h);
    }
#else
    (void)device;
#endif
    return readers;
}

std::string ServerFileFolder() {
#if !defined(_WIN32)
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zetmotion";
    // The user id in the name keeps the folders of different users apart in the shared /tmp.
    return "/tmp/zetmotion-" + std::to_string(getuid());
#else
    return std::string();
#endif
}

// Scans the text without tracking nesting, so a key is found at any depth: "device" collects the
// names from all entries of the "ports" array.
std::vector<std::string> JsonStringValues(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    const std::string quoted = "\"" + key + "\"";
    std::size_t at = 0;
    while ((at = json.find(quoted, at)) != std::string::npos) {
        std::size_t i = at + quoted.size();
        while (i < json.size() &&
               (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
        // Without a colon the quoted word was a value and not a key; the search goes on behind it.
        if (i >= json.size() || json[i] != ':') {
            at = i;
            continue;
        }
        ++i;
        while (i < json.size() &&
               (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
        // A value that is not a string, such as the number in "port": 3, adds nothing to the
        // result.
        if (i >= json.size() || json[i] != '"') {
            at = i;
            continue;
        }
        std::string value;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) {
                ++i;
                const char e = json[i];
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e;  // \" \\ \/ as themselves
            } else {
                value += json[i];
            }
        }
        values.push_back(value);
        at = i;
    }
    return values;
}

std::optional<std::string> ZetServerUrl(long pid, const std::string& device) {
#if !defined(_WIN32)
    const std::string folder = ServerFileFolder();
    const std::string file = folder + "/server-" + std::to_string(pid) + ".json";
    if (!Trusted(folder, file)) return std::nullopt;
    const std::string json = ReadSmallFile(file, 65536);
    const std::vector<std::string> urls = JsonStringValues(json, "url");
    if (urls.empty()) return std::nullopt;
    const std::string target = RealPath(device);
    // Resolved paths are compared as well, so a link to /dev/ttyUSB0 matches a file that lists
    // /dev/ttyUSB0. The first "url" in the file is the answer, whichever device matched.
    for (const std::string& d : JsonStringValues(json, "device"))
        if (d == device || RealPath(d) == target) return urls.front();
#else
    (void)pid;
    (void)device;
#endif
    return std::nullopt;
}

}  // namespace zet
