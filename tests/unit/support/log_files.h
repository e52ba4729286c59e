// Log files on disk for the tests: a private temporary folder that the log
// settings point at, and the lines of a log file with their time stamps checked
// and taken off.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zm {
namespace test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The folder as a log path: wide, ending in the separator.
    std::wstring LogPath() const;
    // Names of the entries of the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

std::wstring Wide(const std::string& s);

// Points the log settings at folder (LogPath with separator, LogFileName
// "Logfile"), marks both as chosen so that port openings install no defaults,
// switches logging on and restores the size limit and backup count.
void UseLogFolder(const TempDir& folder);

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);  // empty when missing
void WriteFile(const std::string& path, const std::string& content);

// The lines of a log text without their stamps: "[Error]text", "text",
// "Recv_Buffer : 01 03". Every line must end in CR LF and every line except a
// receive-buffer dump must start with a well-formed stamp; a test failure is
// added otherwise.
std::vector<std::string> LogLines(const std::string& text);
// The stamps of the stamped lines, in order.
std::vector<std::string> LogStamps(const std::string& text);

// Reads one log file as it grows: Next() flushes every open stream of the
// process and returns the lines written since the previous call.
class LogTail {
public:
    explicit LogTail(std::string path) : path_(std::move(path)) {}
    std::vector<std::string> Next();
    std::vector<std::string> All() const;

private:
    std::string path_;
    std::size_t seen_ = 0;
};

}  // namespace test
}  // namespace zm
