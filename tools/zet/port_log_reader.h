// Reading back what the library wrote to a port's log during this run, for the
// details a result code does not carry: the kind of failure behind a drive that
// did not attach, the system's error number of a port that did not open, and on
// Windows (whose DLL has no ZET_GetLastExceptionCode) the exception code of a
// refused request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zet {

// The lines of one log file written after a mark.
class PortLogReader {
public:
    explicit PortLogReader(std::string file) : file_(std::move(file)) {}
    // Remembers the file's current end; later reads start there.
    void Mark();
    // The lines after the mark, without their CR LF (all lines when the file
    // was rotated or replaced since); the mark moves past them, so each failure
    // is read from the lines written since the one before.
    std::vector<std::string> TakeLines();
    const std::string& file() const { return file_; }

private:
    std::string file_;
    uint64_t mark_ = 0;
};

// The exception code of the last exception reply from the slave among the
// lines: "RecvPacket(P1, S1, C0x03) Packet Command Error." followed by
// "Recv_Buffer : 01 83 04 40 F3" gives 4.
std::optional<unsigned> LastExceptionCode(const std::vector<std::string>& lines, int port,
                                          int slave);

// The result name of the last failed command to the slave with that function
// code ("Command(P1, S3, C0x11) return RETURN_A_CORRUPTRECVDATA").
std::optional<std::string> LastCommandFailure(const std::vector<std::string>& lines, int port,
                                              int slave, unsigned function);

// The slave number a reply to the slave came back under, from the last
// "RecvPacket(P1, S2, C0x11) Different Slave Number. (Recv_Slave 5)" among the
// lines: 5.
std::optional<int> LastOtherSlave(const std::vector<std::string>& lines, int port, int slave);

// The failed step and error number of the last failed opening of the port
// ("OpenPort(P4) CreatFile failed. (Last Error 2)").
struct OpenFailure {
    std::string step;  // "CreatFile", "SetCommState", ...
    long error = 0;
};
std::optional<OpenFailure> LastOpenFailure(const std::vector<std::string>& lines, int port);

// The cause the library logged for the last failed opening of the port, as it
// stands after "OpenPort(P4) " ("Connect to 10.0.0.7 port 4001 failed: ...");
// the cause of a network address, which has no Windows step.
std::optional<std::string> LastOpenError(const std::vector<std::string>& lines, int port);

}  // namespace zet
