/*
 * Finds the words for why a serial device did not open, after the attempt has failed. On POSIX,
 * WhyPortDidNotOpen goes through the steps again: it checks what the path is, opens it, asks
 * whether it is a terminal and tries the lock; the first step that fails gives the reason. On
 * Windows it goes by the failure that was logged. When no step explains it, LoggedReason supplies
 * the text. Busy and PermissionDenied add who holds the device or how to get access.
 */
#include "open_failure.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "device_holders.h"
#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zet {

namespace {

std::string LoggedReason(const std::optional<OpenFailure>& logged, uint32_t baud) {
    if (!logged) return "the system gave no reason";
    const std::string why = logged->step + " failed: " + SystemErrorText(logged->error);
    if (logged->step == "SetCommState")
        return Format("the device refused the line settings at %u baud (%s)",
                      static_cast<unsigned>(baud), why.c_str());
    return why;
}

#if !defined(_WIN32)
std::string Busy(const std::string& device) {
    const std::vector<DeviceHolder> holders = FindDeviceHolders(device);
    // All holders are tried as a server before any is listed, since a server offers another way to
    // the drive: its address.
    for (const DeviceHolder& h : holders) {
        if (auto url = ZetServerUrl(h.pid, device)) {
            return device + " is busy: it is the zetmotion server at " + *url + " (pid " +
                   std::to_string(h.pid) +
                   ") that holds it; reach the drive through the server, or stop the server first";
        }
    }
    if (holders.empty())
        return device + " is busy: another program holds it (the system does not say which)";
    std::string who;
    // Names three processes at most, to keep the message short.
    for (std::size_t i = 0; i < holders.size() && i < 3; ++i) {
        if (!who.empty()) who += ", ";
        who += "process " + std::to_string(holders[i].pid) + " (" + holders[i].command + ")";
    }
    return device + " is busy: held by " + who;
}

bool InGroupList(gid_t gid) {
    const int n = getgroups(0, nullptr);
    // Whether getgroups includes the effective group is left open by POSIX, so that group is
    // compared separately, here and at the end.
    if (n <= 0) return getegid() == gid;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return getegid() == gid;
}

// Asks the system's user and group database, whereas InGroupList asks the running process. The two
// differ when a user was added to a group after logging in.
bool ListedMember(const group* g) {
    const passwd* me = getpwuid(getuid());
    if (g == nullptr || me == nullptr) return false;
    for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
        if (std::strcmp(*m, me->pw_name) == 0) return true;
    // A user's primary group normally does not list the user as a member, so it is compared by
    // number.
    return me->pw_gid == g->gr_gid;
}

std::string PermissionDenied(const std::string& device, const struct stat& st, int error) {
    const std::string base = device + " cannot be opened: " + SystemErrorText(error);
    // Group access needs both read and write (060). With mode 600, joining the group would not
    // help, so the mode is shown instead of advice; 660 goes on to the group checks.
    if ((st.st_mode & 060) != 060)
        return base + Format(" (mode %03o)", static_cast<unsigned>(st.st_mode & 0777));
    const group* g = getgrgid(st.st_gid);
    const std::string name = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    // The process already has the group, so the refusal has another cause and advice about groups
    // would mislead.
    if (InGroupList(st.st_gid)) return base;
    if (ListedMember(g)) {
        return base + "; the group " + name +
               " gives access, and you are in it since this login began: " +
               "log out and in again (or run 'newgrp " + name + "')";
    }
    return base + "; the group " + name + " gives access: add yourself with 'sudo usermod -aG " +
           name + " $USER', then log out and in again";
}
#endif

}  // namespace

std::string SystemErrorText(long error) {
#if defined(_WIN32)
    char buf[512] = {0};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, buf, sizeof buf, nullptr);
    // n is 0 when Windows has no text for the number; the result is then the number alone. The
    // trimming below lets the text stand inside a sentence or parentheses.
    std::string text(buf, n);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return Format("Windows error %ld", error) + (text.empty() ? "" : ": " + text);
#else
    return std::strerror(static_cast<int>(error));
#endif
}

std::string WhyPortDidNotOpen(const std::string& device, uint32_t baud,
                              const std::optional<OpenFailure>& logged) {
#if defined(_WIN32)
    // Windows answers "access denied" for a COM port another program has open.
    if (logged && logged->step == "CreatFile" && logged->error == 5)
        return device + " is busy or not accessible: another program may hold it (" +
               SystemErrorText(logged->error) + ")";
    if (logged && logged->step == "CreatFile" && logged->error == 2)
        return device + " does not exist (" + SystemErrorText(logged->error) + ")";
    return device + ": " + LoggedReason(logged, baud);
#else
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        // Saved because lstat may overwrite errno. lstat looks at the link itself, which tells a
        // link with a missing target from a path that is missing altogether.
        const int e = errno;
        struct stat link {};
        if (lstat(device.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return device + " is a link to a device that does not exist (" + SystemErrorText(e) +
                   ")";
        return device + " does not exist (" + SystemErrorText(e) + ")";
    }
    if (S_ISDIR(st.st_mode)) return device + " is a directory, not a serial device";
    if (S_ISREG(st.st_mode)) return device + " is a regular file, not a serial device";
    if (!S_ISCHR(st.st_mode)) return device + " is not a serial device (not a character device)";
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a modem's carrier signal, and O_NOCTTY keeps
        // the device from becoming zet's controlling terminal.
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM) return PermissionDenied(device, st, e);
        if (e == EBUSY) return Busy(device);
        return device + " cannot be opened: " + SystemErrorText(e);
    }
    if (!isatty(fd)) {
        close(fd);
        // ENOTTY is named outright, since close may have changed errno by now.
        return device + " is not a serial device (a character device, but no terminal: " +
               SystemErrorText(ENOTTY) + ")";
    }
    // Only EWOULDBLOCK means that someone else holds the lock; other flock errors say nothing
    // about a holder and fall through to the logged reason.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // also drops the lock, if it was taken
    if (locked) return Busy(device);
    return device + ": " + LoggedReason(logged, baud);
#endif
}

}  // namespace zet
