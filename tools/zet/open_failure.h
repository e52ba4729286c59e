// Why a port did not open, in words: the device is missing, is no serial
// device, needs a group the user is not in, is held by another process (named,
// and recognised when it is the zetmotion server), or the system refused a line
// setting. Built from a look at the device itself and the failure line the
// library wrote to the port log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "port_log_reader.h"

namespace zet {

// The reason, e.g. "/dev/ttyUSB0 does not exist (No such file or directory)".
std::string WhyPortDidNotOpen(const std::string& device, uint32_t baud,
                              const std::optional<OpenFailure>& logged);

// The text of a system error number: strerror on POSIX, FormatMessage on Windows.
std::string SystemErrorText(long error);

}  // namespace zet
