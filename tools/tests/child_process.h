// Runs a program as a child process with its output caught in files, for tests
// of the zet tool as a person or a script uses it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zettest {

struct Outcome {
    int exitCode = -1;  // the exit status; 128 + n when killed by signal n
    std::string out;    // standard output
    std::string err;    // standard error
};

class Child {
public:
    // Starts argv[0] with the arguments, in folder `cwd`, with the extra
    // environment entries ("NAME=value") added; standard input from stdinFile
    // (empty: /dev/null).
    Child(const std::vector<std::string>& argv, const std::string& cwd,
          const std::vector<std::string>& env = {}, const std::string& stdinFile = "");
    ~Child();  // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the end; a child still running at the deadline is killed and the
    // outcome says so (exitCode 128 + SIGKILL, "timed out" in err).
    Outcome Wait(unsigned deadlineMs = 60000);
    void Signal(int sig);
    pid_t pid() const { return pid_; }
    // Output so far.
    std::string Out() const;
    std::string Err() const;
    // Waits until standard output (standard error) contains the text; false at
    // the deadline.
    bool WaitForOutput(const std::string& text, unsigned deadlineMs = 30000) const;
    bool WaitForError(const std::string& text, unsigned deadlineMs = 30000) const;

private:
    bool WaitFor(const std::string& path, const std::string& text, unsigned deadlineMs) const;
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
    bool done_ = false;
};

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

}  // namespace zettest
