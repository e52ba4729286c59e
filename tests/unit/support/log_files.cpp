/*
 * Gives each test a private log folder and turns the growing log file into lines that can be
 * compared. UseLogFolder points the process-wide log settings at a TempDir, and LogTail then
 * rereads the whole file on each call, remembering only how many lines it has handed out. The text
 * passes through RawLines, which checks the line ends, and LogLines, which checks and removes the
 * stamps. Malformed text adds a test failure but does not stop the reading.
 */
#include "support/log_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "log/log_settings.h"

namespace zm {
namespace test {

namespace {

// The match is 19 characters long, the length that LogLines and LogStamps cut at. Only the shape
// is checked, so 99 passes in any field.
const std::regex& StampPattern() {
    static const std::regex re(R"(^\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\])");
    return re;
}

// Splits at CR LF; adds a failure for text after the last CR LF or for a bare
// CR or LF inside a line.
std::vector<std::string> RawLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log text ends without CR LF: \"" << text.substr(start) << "\"";
            break;
        }
        std::string line = text.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos) {
            ADD_FAILURE() << "bare CR or LF inside a log line: \"" << line << "\"";
        }
        lines.push_back(std::move(line));
        start = end + 2;
    }
    return lines;
}

}  // namespace

TempDir::TempDir() {
    // A relative or unset TMPDIR falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/zm_unit_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << tmpl;
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder, which would keep its entries from being
    // removed. The error code keeps exceptions from leaving the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::LogPath() const { return Wide(path_ + "/"); }

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Widens byte by byte without decoding, so only ASCII text keeps its meaning.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void UseLogFolder(const TempDir& folder) {
    log::SetLogPath(folder.LogPath());
    log::SetLogFileName(L"Logfile");
    log::LogPathSet.store(1);
    log::LogFileNameSet.store(1);
    log::LogEnabled.store(1);
    log::LogMaxFileSize.store(log::kDefaultMaxFileSize);
    log::LogBackupCount.store(log::kDefaultBackupCount);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string& line : RawLines(text)) {
        if (line.rfind("Recv_Buffer :", 0) == 0) {
            lines.push_back(std::move(line));
            continue;
        }
        if (!std::regex_search(line, StampPattern())) {
            ADD_FAILURE() << "log line without a well-formed stamp: \"" << line << "\"";
            // Kept whole, so that every raw line still yields one entry and the count in LogTail
            // stays in step with the file.
            lines.push_back(std::move(line));
            continue;
        }
        lines.push_back(line.substr(19));
    }
    return lines;
}

std::vector<std::string> LogStamps(const std::string& text) {
    std::vector<std::string> stamps;
    for (const std::string& line : RawLines(text)) {
        if (std::regex_search(line, StampPattern())) stamps.push_back(line.substr(0, 19));
    }
    return stamps;
}

std::vector<std::string> LogTail::Next() {
    std::fflush(nullptr);
    std::vector<std::string> all = All();
    std::vector<std::string> fresh;
    // With 3 lines seen and 5 in the file, the last 2 are returned. A file that has become shorter
    // gives none, and counting goes on from its new length.
    if (all.size() > seen_)
        fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
}

std::vector<std::string> LogTail::All() const { return LogLines(ReadFile(path_)); }

}  // namespace test
}  // namespace zm
