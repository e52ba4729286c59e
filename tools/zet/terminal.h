// The terminal: whether output goes to one, in-place redraws, Ctrl-C, pauses.
#pragma once

#include <cstdio>
#include <string>

namespace zet {

// True when the stream is an interactive terminal (progress and redraws go
// there; a pipe or a file gets plain lines instead).
bool IsTerminal(std::FILE* stream);

// Columns of the terminal behind the stream (COLUMNS when the system does not
// say); 80 when neither tells.
unsigned TerminalWidth(std::FILE* stream);
// The text cut to fit in `width` columns (one left free, so no line wraps),
// ending in "..." when cut.
std::string FitToWidth(const std::string& text, unsigned width);

// Lets ANSI cursor sequences work on the stream (a no-op where they always do).
void EnableCursorControl(std::FILE* stream);

// From now on Ctrl-C (SIGINT, and SIGTERM on POSIX) sets a flag instead of
// ending the process, so a loop can stop the drive and leave cleanly.
void CatchInterrupt();
bool Interrupted();

// Sleeps, waking early when interrupted.
void Pause(unsigned ms);

}  // namespace zet
