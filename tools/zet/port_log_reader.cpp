/*
 * Reads the part of a log file written since a mark and searches it for the causes of failures.
 * PortLogReader turns the new bytes into lines and moves its mark past them, so a caller that
 * needs lines again must keep them. The free functions work on such lines alone: each builds a
 * marker from the port, and mostly the slave, and lets a later match replace an earlier one, so
 * the result is the last match or nothing.
 */
#include "port_log_reader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "text.h"

namespace zet {

namespace {

// Opening at the end makes tellg give the size. A file that cannot be opened counts as size 0, so
// a mark set before the file exists starts at its beginning.
uint64_t FileSize(const std::string& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return 0;
    const std::streamoff end = in.tellg();
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

bool Contains(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

}  // namespace

void PortLogReader::Mark() { mark_ = FileSize(file_); }

std::vector<std::string> PortLogReader::TakeLines() {
    std::vector<std::string> lines;
    // The size is taken before the read, so whatever is appended meanwhile stays for the next
    // call.
    const uint64_t end = FileSize(file_);
    std::ifstream in(file_, std::ios::binary);
    if (!in) return lines;
    // A file shorter than the mark is a new one and is read from its start: with a mark of 900 and
    // a size of 200, all 200 bytes are taken.
    const uint64_t from = end >= mark_ ? mark_ : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(static_cast<std::size_t>(end - from), '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // The read may give fewer bytes than asked for; cutting the text to gcount keeps the mark at
    // what was really read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    mark_ = from + text.size();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

std::optional<unsigned> LastExceptionCode(const std::vector<std::string>& lines, int port,
                                          int slave) {
    // The comma after each number is part of the marker, so that slave 1 does not match slave 10.
    const std::string marker = Format("RecvPacket(P%d, S%d, ", port, slave);
    std::optional<unsigned> code;
    // The dump stands on the line after the message, so the last line cannot start a match; i + 1
    // also keeps the bound right for an empty list.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!Contains(lines[i], marker) || !Contains(lines[i], ") Packet Command Error.")) continue;
        const std::string& dump = lines[i + 1];
        const std::string prefix = "Recv_Buffer :";
        if (dump.compare(0, prefix.size(), prefix) != 0) continue;
        // " 01 83 04 40 F3": the third byte is the exception code.
        const std::size_t at = prefix.size() + 2 * 3;
        // Each byte takes a blank and two digits. The prefix has 13 characters, so two bytes later
        // at is 19, the digits are at 20 and 21, and the line needs at least 22 characters.
        if (dump.size() < at + 3) continue;
        const std::string hex = dump.substr(at + 1, 2);
        char* end = nullptr;
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        // Both characters must be hex digits, otherwise the code found earlier stands.
        if (end == hex.c_str() + hex.size()) code = static_cast<unsigned>(v);
    }
    return code;
}

std::optional<std::string> LastCommandFailure(const std::vector<std::string>& lines, int port,
                                              int slave, unsigned function) {
    const std::string marker = Format("Command(P%d, S%d, C0x%02X) return ", port, slave, function);
    std::optional<std::string> result;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(marker);
        if (at != std::string::npos) result = line.substr(at + marker.size());
    }
    return result;
}

std::optional<int> LastOtherSlave(const std::vector<std::string>& lines, int port, int slave) {
    const std::string marker = Format("RecvPacket(P%d, S%d, ", port, slave);
    const std::string other = ") Different Slave Number. (Recv_Slave ";
    std::optional<int> found;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(other);
        if (!Contains(line, marker) || at == std::string::npos) continue;
        char* end = nullptr;
        const long v = std::strtol(line.c_str() + at + other.size(), &end, 10);
        // A line without a number, or with one that does not fit a byte, is passed over.
        if (end != line.c_str() + at + other.size() && v >= 0 && v <= 255)
            found = static_cast<int>(v);
    }
    return found;
}

std::optional<OpenFailure> LastOpenFailure(const std::vector<std::string>& lines, int port) {
    const std::string marker = Format("OpenPort(P%d) ", port);
    std::optional<OpenFailure> failure;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + marker.size());
        const std::size_t failed = rest.find(" failed. (Last Error ");
        if (failed == std::string::npos) continue;
        OpenFailure f;
        f.step = rest.substr(0, failed);
        // 21 is the length of " failed. (Last Error ", so the conversion starts at the number:
        // "CreatFile failed. (Last Error 2)" gives the step CreatFile and error 2.
        f.error = std::strtol(rest.c_str() + failed + 21, nullptr, 10);
        failure = f;
    }
    return failure;
}

std::optional<std::string> LastOpenError(const std::vector<std::string>& lines, int port) {
    const std::string marker = Format("OpenPort(P%d) ", port);
    std::optional<std::string> cause;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(marker);
        // Other lines about opening the port carry the same marker, so only one tagged [Error] is
        // taken as a cause.
        if (at == std::string::npos || line.find("[Error]") == std::string::npos) continue;
        cause = line.substr(at + marker.size());
        while (!cause->empty() && (cause->back() == '\r' || cause->back() == '\n'))
            cause->pop_back();
    }
    return cause;
}

}  // namespace zet
