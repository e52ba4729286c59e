// The log folder check and the defaults that every port opening installs.
#pragma once

#include <string>

namespace zm {
namespace log {

// Installs the default folder (under the user's application-data folder) and
// the default base name "Modbus_Logfile", each unless already chosen.
void ApplyLogDefaults();

// Accepts an existing directory as the log folder (a separator appended when it
// lacks one); null or empty: the executable's folder. The folder is never created.
bool SetLogFolder(const wchar_t* path);

}  // namespace log
}  // namespace zm
