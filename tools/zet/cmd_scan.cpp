// zet scan: which slave numbers answer on a port.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "command.h"
#include "errors.h"
#include "json_out.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

// The number a probe's reason says a drive answered under; -1 for another reason.
int AnsweredAs(const std::string& why) {
    // The number is read straight after the shared lead text, so whoever words that reason must
    // put the number there. With "7" after the lead the result is 7; atoi stops at the first
    // character that is not a digit, and gives 0 where no number follows.
    const std::string lead = kAnsweredUnder;
    if (why.compare(0, lead.size(), lead) != 0) return -1;
    return std::atoi(why.c_str() + lead.size());
}

int RunScan(const Globals& g, ArgList& args) {
    // Both ends are included. An option replaces the whole range, and ParseRange holds it within
    // the same 0 to 30.
    Range range{0, 30};
    if (auto v = args.TakeValue("--slaves")) range = ParseRange(*v, 0, 30, "--slaves");
    const bool json = args.TakeFlag("--json");
    // Has to follow the option calls above, since a word still in the list is a usage error. It
    // also precedes the session, so a mistyped command never opens the port.
    args.Finish("zet scan");

    Session s(g);
    s.Open();
    // Ctrl-C ends the scan between two probes (each lasts some 50 ms), and the
    // progress line is cleared first.
    CatchInterrupt();
    const bool tty = IsTerminal(stderr);
    if (tty) EnableCursorControl(stderr);
    const unsigned width = tty ? TerminalWidth(stderr) : 80;
    std::vector<int> found, silent;
    std::vector<std::pair<int, std::string>> troubled;  // answered, but not usably
    // Inclusive ends need the + 1: "3-9" gives 9 - 3 + 1 = 7 probes.
    const int count = static_cast<int>(range.last - range.first + 1);
    for (int slave = static_cast<int>(range.first); slave <= range.last; ++slave) {
        if (Interrupted()) {
            if (tty) std::fprintf(stderr, "\r\x1b[2K");
            // The slave named is the next one, not yet probed; the count covers drives found
            // before it. Drives found so far are not listed.
            throw ToolError(kExitInterrupted,
                            Format("interrupted: the scan stopped before slave %d (%u found)",
                                   slave, static_cast<unsigned>(found.size())));
        }
        // One probe per slave number, so the progress line can follow it; cut
        // to the terminal's width, so that it never wraps.
        if (tty) {
            // Counts from 0: in a scan of 5-9, slave 7 has done = 2 and shows as "3 of 5".
            const int done = slave - static_cast<int>(range.first);
            const std::string line =
                Format("scanning %s: slave %d (%d of %d), %u found", s.PortText().c_str(), slave,
                       done + 1, count, static_cast<unsigned>(found.size()));
            // Returns to column one and erases the line before writing, so a shorter text leaves
            // no remains of a longer one.
            std::fprintf(stderr, "\r\x1b[2K%s", FitToWidth(line, width).c_str());
            std::fflush(stderr);
        }
        // Fresh for each probe, because an empty reason is what tells a silent slave from one that
        // answered but could not be used.
        std::string why;
        if (s.Probe(slave, &why)) {
            found.push_back(slave);
        } else if (!why.empty()) {
            troubled.push_back({slave, why});
        } else {
            silent.push_back(slave);
        }
    }
    // Removes the progress line before results or an error are printed in its place.
    if (tty) std::fprintf(stderr, "\r\x1b[2K");
    // A reply under another number leaves only a buffered log line behind.
    if (!silent.empty()) {
        // The flush comes before the AttachFailure calls, which look for a reason in what was
        // logged; the silent slaves are asked about only then.
        s.FlushLog(Format("scan of slaves %d to %d done", static_cast<int>(range.first),
                          static_cast<int>(range.last)));
        for (int slave : silent) {
            // A slave with a reason joins the troubled ones and thereby also changes the exit code
            // when no drive was found. One without a reason was simply silent and is not reported
            // singly.
            const std::string why = s.AttachFailure(slave);
            if (!why.empty()) troubled.push_back({slave, why});
        }
        // The second pass appended its finds after those of the first: slave 5 troubled while
        // probing and slave 3 found in the log would otherwise print as 5, 3. Pairs sort by slave
        // number first.
        std::sort(troubled.begin(), troubled.end());
    }

    if (found.empty()) {
        // Asked before blaming the drives: when a device server explains the silence, that goes
        // out as a port error, and the troubled slaves are not mentioned.
        if (auto said = s.ServerWords())
            throw ToolError(kExitPort, *said + ": no drive can be reached on " + s.PortText());
        std::string text = Format("no drive answered on %s at %u baud (slave numbers %d to %d)",
                                  s.PortText().c_str(), static_cast<unsigned>(g.baud),
                                  static_cast<int>(range.first), static_cast<int>(range.last));
        for (const auto& t : troubled) text += Format("; slave %d: %s", t.first, t.second.c_str());
        // With no reason at all nothing answered (kExitNoDrive); one troubled slave is enough for
        // kExitNoAnswer.
        throw ToolError(troubled.empty() ? kExitNoDrive : kExitNoAnswer, text);
    }
    if (json) {
        std::vector<std::string> drives;
        for (int slave : found) {
            ZET_SlaveInfo info{};
            JsonObject d = JsonObject().Int("slave", slave);
            // A drive whose information cannot be read stays in the list with an "error" field in
            // place of "identity" and "text", so readers must not expect those two in each object.
            const int32_t r = ZET_GetSlaveInfoEx(g.port, slave, &info);
            if (r == RETURN_OK) {
                d.Int("identity", info.identity)
                    .Text("text", PrintableText(info.text, sizeof info.text));
            } else {
                d.Text("error", ResultName(r));
            }
            drives.push_back(d.Str());
        }
        std::vector<std::string> problems;
        for (const auto& t : troubled) {
            JsonObject p = JsonObject().Int("slave", t.first).Text("problem", t.second);
            // Tests for >= 0 rather than > 0, because 0 is a slave number the scan can meet. The
            // field is left out for other kinds of trouble.
            if (const int as = AnsweredAs(t.second); as >= 0) p.Int("answered_as", as);
            problems.push_back(p.Str());
        }
        JsonObject o;
        o.Int("port", g.port).Text("device", PortDevice(g)).Int("baud", g.baud);
        o.Raw("drives", JsonArray(drives)).Raw("problems", JsonArray(problems));
        std::printf("%s\n", o.Str().c_str());
        return kExitOk;
    }
    std::printf("%zu drive%s on %s at %u baud:\n", found.size(), found.size() == 1 ? "" : "s",
                s.PortText().c_str(), static_cast<unsigned>(g.baud));
    std::printf("  slave  identity  text\n");
    for (int slave : found) {
        ZET_SlaveInfo info{};
        const int32_t r = ZET_GetSlaveInfoEx(g.port, slave, &info);
        if (r == RETURN_OK) {
            std::printf("  %5d  0x%04X    %s\n", slave, static_cast<unsigned>(info.identity),
                        PrintableText(info.text, sizeof info.text).c_str());
        } else {
            // A failed read costs only the details; the drive did answer its probe, so its row
            // stays.
            std::printf("  %5d  (information not read: %s)\n", slave, ResultName(r).c_str());
        }
    }
    // A drive that answers under another number is listed under that number.
    for (const auto& t : troubled) {
        // If slave 3 was asked and the reply came as 7, the row reads 7 and names slave 3 in the
        // remark. These rows follow the found drives in the order of the slaves asked, not of the
        // number printed.
        if (const int as = AnsweredAs(t.second); as >= 0)
            std::printf("  %5d  (answers when slave %d is asked; not attached)\n", as, t.first);
    }
    // Trouble is listed in full but does not change the exit code once at least one drive was
    // found.
    for (const auto& t : troubled) std::printf("slave %d: %s\n", t.first, t.second.c_str());
    return kExitOk;
}

}  // namespace

// The help repeats the 0 to 30 range and the exit codes chosen in RunScan; a change there belongs
// here too.
const Command kScanCommand = {
    "scan", "find the drives that answer on a port",
    "usage: zet scan [--slaves A-B] [--json]\n"
    "\n"
    "Opens the port and probes the slave numbers 0 to 30 (or A to B) one by one with\n"
    "the identification request, showing a progress line on a terminal. Lists the\n"
    "drives that answered, attached, with their identity word and text, and the\n"
    "slave numbers that answered with damaged frames or under another number.\n"
    "--json prints one object: port, device, baud, drives, problems.\n"
    "\n"
    "Exit 0 when at least one drive answered, 3 when none did (4 when some answered\n"
    "only with damaged frames), 2 when the port did not open, or when none answered\n"
    "and the device server says it is held by another client or speaks Telnet.\n",
    RunScan};

}  // namespace zet
