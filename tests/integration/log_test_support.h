// Helpers of the log and lifetime tests: temporary folders, the files in them,
// and log lines without their time stamps.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zmtest {

inline void RemoveTree(const std::string& dir) {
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

// A new folder under /tmp, removed with its content at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zetmotion-log-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        path_ = dir != nullptr ? dir : "";
    }
    ~TempDir() {
        if (!path_.empty()) RemoveTree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Creates a folder below this one (and the folders on the way).
    std::string MakeDir(const std::string& relative) const {
        std::string path = path_;
        std::size_t from = 0;
        while (from <= relative.size()) {
            std::size_t to = relative.find('/', from);
            if (to == std::string::npos) to = relative.size();
            path += "/" + relative.substr(from, to - from);
            mkdir(path.c_str(), 0700);
            from = to + 1;
        }
        return path;
    }

private:
    std::string path_;
};

// Names of everything below dir, relative to it, sorted ("a", "a/b.txt").
inline std::vector<std::string> FilesIn(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            out.push_back(prefix + name);
            struct stat st;
            const std::string path = dir + "/" + name;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                std::vector<std::string> below = FilesIn(path, prefix + name + "/");
                out.insert(out.end(), below.begin(), below.end());
            }
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline bool WriteTextFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

inline bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Lines of a log (each ending in CR LF; a last line without it is kept as is,
// so a torn line shows) without their "[yy-mm-dd hh:mm:ss]" stamps.
inline std::vector<std::string> LogTexts(const std::string& log) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < log.size()) {
        std::size_t end = log.find("\r\n", from);
        std::string line =
            log.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.size() >= 19 && line[0] == '[' && line[18] == ']') line = line.substr(19);
        out.push_back(line);
        if (end == std::string::npos) break;
        from = end + 2;
    }
    return out;
}

// The current directory for the length of a test: logs that go to "the current
// directory" land in a temporary folder, not in the build tree.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        if (getcwd(buf, sizeof buf) != nullptr) old_ = buf;
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~ScopedCwd() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) {
        }
    }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

}  // namespace zmtest
