// The log folder check and the defaults that every port opening installs.
#pragma once

#include <string>

namespace zm {
namespace log {

// Installs the default folder (KESTRAV/Pellarino under the user's
// application-data folder) and the default base name "Modbus_Logfile", each
// unless already chosen. A folder lookup that fails changes nothing, so the next
// opening tries again; a default folder that does not exist is not installed,
// but counts as chosen all the same.
void ApplyLogDefaults() noexcept;

// Accepts an existing directory as the log folder (a separator appended when it
// lacks one); null or empty: the executable's folder. The folder is never created.
// true when LogPath was set.
bool SetLogFolder(const wchar_t* path) noexcept;

// The application's own choices: mark the folder or the name as chosen, whatever
// follows, then store it when acceptable. They and ApplyLogDefaults check and
// store under one short lock, so a default installed by a port opening on
// another thread can never overwrite a choice made meanwhile.
bool ChooseLogFolder(const wchar_t* path) noexcept;
// A name that is not a plain file name (empty, "." or "..", a separator, a
// control character) is refused and leaves the base name as it was.
bool ChooseLogFileName(const wchar_t* name) noexcept;

}  // namespace log
}  // namespace zm
