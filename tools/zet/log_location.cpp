/*
 * Decides which folder a port's log goes to, records why, and checks whether the log could be
 * written there. FindLogLocation only looks at the environment and the file system; zet's own
 * folder may not exist until PrepareOwnLogFolder makes it, so LogWriteProblem judges a missing one
 * by its nearest existing parent. The folder in a LogLocation is empty or ends in the separator,
 * because file names are appended to it directly. MakePrivateLogFolder and RemovePrivateLog are a
 * separate pair for a temporary log.
 */
#include "log_location.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zet {

namespace {

#if defined(_WIN32)
const char kSep = '\\';
#else
const char kSep = '/';
#endif

// stat follows links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

// The user's application-data folder, as the library finds it (on POSIX by the
// XDG rules: a relative XDG_STATE_HOME is ignored).
std::string AppDataFolder() {
#if defined(_WIN32)
    const char* appData = std::getenv("APPDATA");
    return appData != nullptr ? appData : "";
#else
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return "";
    std::string base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // With trailing slashes gone, the join adds exactly one: "/home/a/" gives
    // "/home/a/.local/state", and "/" gives "/.local/state".
    return (base == "/" ? base : base + "/") + ".local/state";
#endif
}

// zet's own folder for state (its logs), below the user's state folder.
std::string ZetStateFolder() {
#if defined(_WIN32)
    const char* local = std::getenv("LOCALAPPDATA");
    std::string base = local != nullptr && local[0] != '\0' ? local : AppDataFolder();
#else
    std::string base = AppDataFolder();
#endif
    while (base.size() > 1 && base.back() == kSep) base.pop_back();
    // An empty base stays empty; joined like the others it would name a folder at the root.
    return base.empty() ? std::string() : base + kSep + "zet" + kSep;
}

// EEXIST counts as success, since another process may make the folder after the caller's check. It
// also occurs when a file has that name, which the final IsDirectory in PrepareOwnLogFolder
// catches. Mode 0700 keeps a new folder private to the user.
bool MakeDirectory(const std::string& path) {
#if defined(_WIN32)
    return _mkdir(path.c_str()) == 0 || errno == EEXIST;
#else
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
#endif
}

// The folder of the running program, ending in the separator.
std::string ExecutableFolder() {
    std::vector<char> buf(4096);
#if defined(_WIN32)
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return "";
    const std::string exe(buf.data(), n);
    const std::size_t cut = exe.find_last_of("\\/");
#else
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // A result that fills the buffer may have been cut short, so it is treated as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
    const std::string exe(buf.data(), static_cast<std::size_t>(n));
    const std::size_t cut = exe.find_last_of('/');
#endif
    return cut == std::string::npos ? "" : exe.substr(0, cut + 1);
}

}  // namespace

bool PrepareOwnLogFolder(const LogLocation& loc) {
    if (!loc.own) return true;
    // Each level in turn, as the state folder itself may be missing too.
    for (std::size_t at = loc.folder.find(kSep, 1); at != std::string::npos;
         at = loc.folder.find(kSep, at + 1)) {
        // The search starts at index 1 to pass over the root, and the trailing separator makes the
        // last level a part too: "/home/a/zet/" yields "/home", "/home/a" and "/home/a/zet".
        const std::string part = loc.folder.substr(0, at);
        if (!IsDirectory(part) && !MakeDirectory(part)) return false;
    }
    return IsDirectory(loc.folder);
}

// True for a folder or any other kind of entry as well, since only the success of stat counts.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string LogFileIn(const std::string& folder, const Globals& g) {
    // Without a log name, port 3 gives "Modbus_Logfile_Port3.txt" behind the folder.
    return folder + g.logName.value_or("Modbus_Logfile") + "_Port" + std::to_string(g.port) +
           ".txt";
}

std::string LogWriteProblem(const LogLocation& loc) {
    if (loc.off) return "there is no application-data folder (give one with --log-dir)";
    std::string folder = loc.folder.empty() ? std::string(".") : loc.folder;
    if (loc.own && !IsDirectory(folder)) {
        // zet makes its own folder: what counts is the nearest folder that exists.
        std::string up = folder;
        // Climbs one level per pass, keeping the separator: "/a/b/zet/" becomes "/a/b/", then
        // "/a/", and at the latest "/" ends the loop.
        while (up.size() > 1 && !IsDirectory(up)) {
            while (up.size() > 1 && up.back() == kSep) up.pop_back();
            const std::size_t cut = up.find_last_of(kSep);
            if (cut == std::string::npos) return "";
            up = up.substr(0, cut + 1);
        }
#if !defined(_WIN32)
        // Making an entry in a folder takes both write and search permission on it.
        if (access(up.c_str(), W_OK | X_OK) != 0)
            return "zet's log folder " + folder + " cannot be made in " + up + " (" +
                   std::strerror(errno) + ")";
#endif
        return "";
    }
    if (!IsDirectory(folder)) return folder + " is not a folder";
#if defined(_WIN32)
    // Opening for appending is the only sure test; the library creates the file anyway.
    std::FILE* f = std::fopen(loc.file.c_str(), "ab");
    if (f == nullptr) return loc.file + " cannot be written (" + std::strerror(errno) + ")";
    std::fclose(f);
#else
    struct stat st {};
    // A file that exists only has to be writable itself; the folder's permissions matter when the
    // file must first be created.
    if (stat(loc.file.c_str(), &st) == 0) {
        if (access(loc.file.c_str(), W_OK) != 0)
            return loc.file + " cannot be written (" + std::strerror(errno) + ")";
    } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return folder + " cannot be written (" + std::strerror(errno) + ")";
    }
#endif
    return "";
}

std::string MakePrivateLogFolder() {
#if defined(_WIN32)
    char base[MAX_PATH + 1] = {0};
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) return "";
    for (unsigned i = 0; i < 100; ++i) {
        const std::string folder = std::string(base) + "zet-log-" +
                                   std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(GetTickCount() + i);
        // Only a folder that this call created is returned. A name already taken leads to the next
        // of up to 100 candidates, while another error ends the search at once.
        if (_mkdir(folder.c_str()) == 0) return folder + kSep;
        if (errno != EEXIST) return "";
    }
    return "";
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/zet-log.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated copy. It creates
    // the folder with access for this user only.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    return std::string(buf.data()) + kSep;
#endif
}

void RemovePrivateLog(const std::string& folder, const std::string& file) {
    if (folder.empty()) return;
    // The file goes first because rmdir removes only empty folders; if anything else is in the
    // folder, it stays. Failures are ignored.
    std::remove(file.c_str());
    std::string dir = folder;
    if (dir.size() > 1 && dir.back() == kSep) dir.pop_back();
#if defined(_WIN32)
    _rmdir(dir.c_str());
#else
    rmdir(dir.c_str());
#endif
}

LogLocation FindLogLocation(const Globals& g) {
    LogLocation loc;
    // An option that is given but empty differs from one that is absent, hence the two tests. The
    // empty case must be kept out of this branch, as back() needs at least one character.
    if (g.logDir && !g.logDir->empty()) {
        loc.folder = *g.logDir;
        if (loc.folder.back() != kSep) loc.folder += kSep;
        loc.why = "the folder given with --log-dir";
    } else if (g.logDir) {
        loc.folder = ExecutableFolder();
        loc.why = "--log-dir with an empty path: the folder of the zet program";
    } else {
        std::string app = AppDataFolder();
        while (app.size() > 1 && app.back() == kSep) app.pop_back();
        const std::string folder = app + kSep + "KESTRAV" + kSep + "Pellarino" + kSep;
        // With no application-data folder the joined path would start at the root, so app is
        // tested before the folder is looked up.
        if (!app.empty() && IsDirectory(folder)) {
            loc.folder = folder;
            loc.why = "the library's default folder under the application-data folder";
        } else if (!app.empty()) {
            loc.folder = ZetStateFolder();
            // Only marks the choice; the folder is created later by PrepareOwnLogFolder, which
            // acts just on locations with this flag.
            loc.own = true;
            loc.why = "zet's own state folder, since the library's default folder " + folder +
                      " does not exist (create it to keep the logs there)";
        } else {
            loc.off = true;
            loc.why =
                "none: there is no application-data folder, so zet switches the log off "
                "(give one with --log-dir)";
        }
    }
    // With off set the folder is empty and this is a bare file name, so off has to be checked
    // before the file is used.
    loc.file = LogFileIn(loc.folder, g);
    return loc;
}

}  // namespace zet
