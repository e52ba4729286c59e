// zet flash: the drive's firmware memory.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "command.h"
#include "errors.h"
#include "terminal.h"
#include "text.h"
#include "zetmotion.h"

namespace zet {

namespace {

constexpr std::size_t kBlock = 64;  // bytes per ZET_WriteFLASH call

// On a terminal the line is redrawn in place through the carriage return; elsewhere only the final
// call prints, which keeps a log to one line. 64 of 128 bytes fill 15 of the 30 places and show
// 50%. A total of 0 counts as complete and avoids a division by zero.
void ShowProgress(bool tty, std::size_t done, std::size_t total, bool last) {
    const unsigned width = 30;
    const unsigned filled = total == 0 ? width : static_cast<unsigned>(done * width / total);
    const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
    if (tty) {
        std::fprintf(stderr, "\r[%s%s] %3u%%  %zu of %zu bytes", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), percent, done, total);
        if (last) std::fprintf(stderr, "\n");
        std::fflush(stderr);
    } else if (last) {
        std::fprintf(stderr, "[%s] 100%%  %zu bytes\n", std::string(width, '#').c_str(), total);
    }
}

// Options, file and size are all checked before the session is opened, so a refused file leaves
// the drive untouched, even with --erase.
int Write(const Globals& g, ArgList& args) {
    uint32_t address = 0;
    if (auto v = args.TakeValue("--address")) address = ParseUint32(*v, "--address");
    const bool erase = args.TakeFlag("--erase");
    const std::string file = args.NeedPositional("the file to write");
    args.Finish("zet flash write");

    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        throw ToolError(kExitFile, "cannot read " + file + ": " + std::strerror(errno));
    // Opening a directory as a stream can succeed on Linux, so it has to be caught before the
    // read.
    if ((st.st_mode & S_IFMT) == S_IFDIR)
        throw ToolError(kExitFile, file + " is a directory, not a firmware file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ToolError(kExitFile, "cannot read " + file + ": " + std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // The end of the file does not set bad(); only a real read error does, which would otherwise
    // pass a shortened file on to the drive.
    if (in.bad()) throw ToolError(kExitFile, "cannot read " + file);
    if (data.empty()) throw ToolError(kExitFile, file + " is empty: nothing to write");
    // The sum is made in 64 bits so it cannot wrap. 64 bytes at 0xFFFFFFC0 end exactly at the
    // limit and pass; 65 do not.
    if (static_cast<uint64_t>(address) + data.size() > 0x100000000ull)
        throw UsageError("the file does not fit above address " + Format("0x%08X", address));

    Session s(g);
    s.Attach();
    if (erase) {
        std::fprintf(stderr, "erasing the flash (up to 80 s) ...\n");
        s.Check("ZET_EraseFLASH", ZET_EraseFLASH(g.port, g.slave), 80000);
    }
    const bool tty = IsTerminal(stderr);
    // What was written when the write stops early: the blocks before `off`.
    auto reached = [&](std::size_t off) {
        if (off == 0) return std::string("nothing was written");
        return std::to_string(off) + " of " + std::to_string(data.size()) +
               " bytes were written, " +
               Format("0x%08X to 0x%08X", address, address + static_cast<unsigned>(off) - 1);
    };
    CatchInterrupt();
    for (std::size_t off = 0; off < data.size(); off += kBlock) {
        // The check stands between blocks, so a block already begun is finished and off is exactly
        // the number of bytes written.
        if (Interrupted()) {
            // Ends the progress line, so the error message starts on a line of its own.
            if (tty) std::fprintf(stderr, "\n");
            throw ToolError(kExitInterrupted, Format("interrupted before the block at 0x%08X: ",
                                                     address + static_cast<unsigned>(off)) +
                                                  reached(off));
        }
        // The last block may be shorter: 150 bytes go out as 64, 64 and 22.
        const std::size_t n = std::min(kBlock, data.size() - off);
        // Shown before the block is sent, so the bar counts finished blocks only.
        ShowProgress(tty, off, data.size(), false);
        const int32_t r = ZET_WriteFLASH(g.port, g.slave, address + static_cast<uint32_t>(off),
                                         &data[off], static_cast<int32_t>(n));
        if (r != RETURN_OK && tty) std::fprintf(stderr, "\n");
        if (r != RETURN_OK) {
            // The failed block is not counted in off; the message names its address and, apart
            // from that, the range written before it.
            throw ToolError(ExitCodeFor(r),
                            Format("block at 0x%08X: ", address + static_cast<unsigned>(off)) +
                                s.FailureText("ZET_WriteFLASH", r, 1000) + "; " + reached(off));
        }
    }
    ShowProgress(tty, data.size(), data.size(), true);
    std::printf("%s: wrote %zu bytes from %s at 0x%08X\n", s.DriveText().c_str(), data.size(),
                file.c_str(), address);
    return kExitOk;
}

int RunFlash(const Globals& g, ArgList& args) {
    const std::string what = args.NeedPositional("write, erase or status");
    // Write has options of its own and calls Finish itself. The other words take none, so
    // leftovers are refused here before a session is opened.
    if (what == "write") return Write(g, args);
    args.Finish("zet flash " + what);
    if (what == "erase") {
        Session s(g);
        s.Attach();
        // The erase runs while the arguments are evaluated; Check receives its result.
        s.Check("ZET_EraseFLASH", ZET_EraseFLASH(g.port, g.slave), 80000);
        std::printf("%s: flash erased\n", s.DriveText().c_str());
        return kExitOk;
    }
    if (what == "status") {
        Session s(g);
        s.Attach();
        uint32_t erased = 0;
        uint32_t runRom = 0;
        s.Check("ZET_IsROMErased", ZET_IsROMErased(g.port, g.slave, &erased));
        s.Check("ZET_IsRunROMExist", ZET_IsRunROMExist(g.port, g.slave, &runRom));
        std::printf("%s\n  ROM erased         %u\n  run ROM present    %u\n", s.DriveText().c_str(),
                    erased, runRom);
        return kExitOk;
    }
    throw UsageError("zet flash takes write, erase or status, not '" + what + "'");
}

}  // namespace

// The help text repeats the block size of kBlock and the erase time, so a change to either has to
// be made here too.
const Command kFlashCommand = {
    "flash", "write, erase and query the drive's firmware memory",
    "usage: zet flash write FILE [--address A] [--erase]\n"
    "       zet flash erase\n"
    "       zet flash status\n"
    "\n"
    "  write   writes FILE in blocks of 64 bytes from address A (default 0) through\n"
    "          ZET_WriteFLASH, with a progress bar on standard error; --erase erases\n"
    "          the flash first. A failed block stops the write, naming its address\n"
    "          and what was written before it; so does Ctrl-C (exit 130). A\n"
    "          directory or an empty file is refused before anything is sent.\n"
    "  erase   ZET_EraseFLASH (the drive may take up to 80 s)\n"
    "  status  the ROM-erased and run-ROM-present flags (ZET_IsROMErased,\n"
    "          ZET_IsRunROMExist)\n"
    "\n"
    "Restarting the drive into its new firmware is left to the application.\n",
    RunFlash};

}  // namespace zet
