// Checks of what applications hand to the logging functions: a base name must
// stay a file name inside the log folder, and one custom message must stay one
// line of the log (zet and other readers parse the lines).
#pragma once

#include <string>

namespace zm {
namespace log {

// True for a name that is one plain file name: not empty, not "." or "..", no
// separator (neither '/' nor '\' on any platform), no control character, and
// on Windows no ':' (a drive or a stream name).
bool IsPlainFileName(const wchar_t* name);

// The text with every control character written as an escape, so that it
// cannot end the line or forge another: CR as \r, LF as \n, TAB as \t, any
// other C0 or C1 control, DEL and the Unicode line and paragraph separators
// as \xNN or \uNNNN. Other characters, the backslash included, stay as they are.
std::wstring EscapeControlCharacters(const wchar_t* text);

}  // namespace log
}  // namespace zm
