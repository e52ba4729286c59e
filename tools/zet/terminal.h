// The terminal: whether output goes to one, in-place redraws, Ctrl-C, pauses.
#pragma once

#include <cstdio>

namespace zet {

// True when the stream is an interactive terminal (progress and redraws go
// there; a pipe or a file gets plain lines instead).
bool IsTerminal(std::FILE* stream);

// Lets ANSI cursor sequences work on the stream (a no-op where they always do).
void EnableCursorControl(std::FILE* stream);

// From now on Ctrl-C (SIGINT, and SIGTERM on POSIX) sets a flag instead of
// ending the process, so a loop can stop the drive and leave cleanly.
void CatchInterrupt();
bool Interrupted();

// Sleeps, waking early when interrupted.
void Pause(unsigned ms);

}  // namespace zet
