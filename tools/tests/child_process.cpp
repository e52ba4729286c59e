/*
 * Starts a program with fork and execve, its standard output and error going to two files in its
 * working folder, and later collects the exit status and both texts. Because the output lands in
 * files, no pipe has to be drained: Out, Err and the WaitFor functions reread the files while the
 * child runs, and Wait reads them after the end. Wait reaps the process and sets done_, after
 * which Signal and the destructor leave the pid alone, so call it once. The destructor removes
 * both files; take the output before the Child goes.
 */
#include "child_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zettest {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// execve has run. The closing null is the end mark execve needs for both lists.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// Numbers the output files, so children that share a folder get separate ones: .child1.out, then
// .child2.out.
int counter = 0;

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env, const std::string& stdinFile) {
    ++counter;
    outPath_ = cwd + "/.child" + std::to_string(counter) + ".out";
    errPath_ = cwd + "/.child" + std::to_string(counter) + ".err";
    // Everything the child needs is prepared before fork: the test process has
    // threads (the simulator's), so the child may only make plain system calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // Compares up to and including the '=', so only a whole name matches: "HOME=/x" replaces
        // "HOME=/root" but leaves "HOMEDIR=/y". Each extra entry must therefore contain an '='.
        for (const std::string& extra : env)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                replaced = true;
        if (!replaced) envs.push_back(entry);
    }
    for (const std::string& extra : env) envs.push_back(extra);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(envs);
    const std::string in = stdinFile.empty() ? "/dev/null" : stdinFile;

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // All three files are opened before chdir, so relative paths are resolved from the
        // parent's folder.
        const int i = open(in.c_str(), O_RDONLY);
        const int o = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The test process may have blocked signals for its own threads.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argp[0], argp.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
}

Child::~Child() {
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

Outcome Child::Wait(unsigned deadlineMs) {
    Outcome o;
    const auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
    int status = 0;
    bool timedOut = false;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        // The deadline is checked after waitpid, so a child that has already ended is never
        // reported as timed out.
        if (Clock::now() >= end) {
            timedOut = true;
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends; it also fills status, giving
            // 128 + 9 = 137.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadFile(outPath_);
    o.err = ReadFile(errPath_);
    if (timedOut) o.err += "\n[timed out after " + std::to_string(deadlineMs) + " ms and killed]";
    return o;
}

void Child::Signal(int sig) {
    if (!done_ && pid_ > 0) kill(pid_, sig);
}

std::string Child::Out() const { return ReadFile(outPath_); }

std::string Child::Err() const { return ReadFile(errPath_); }

bool Child::WaitForOutput(const std::string& text, unsigned deadlineMs) const {
    return WaitFor(outPath_, text, deadlineMs);
}

bool Child::WaitForError(const std::string& text, unsigned deadlineMs) const {
    return WaitFor(errPath_, text, deadlineMs);
}

bool Child::WaitFor(const std::string& path, const std::string& text, unsigned deadlineMs) const {
    const auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
    while (Clock::now() < end) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zet-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Depth first, so each folder is empty when its turn comes.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened gives an empty string, so polling before the child has created its
// output simply finds nothing yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace zettest
