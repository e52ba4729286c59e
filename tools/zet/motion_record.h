// Recording a motion while zet waits for it: one CSV row per status read,
//   t,command,actual,following_error,velocity
// t in seconds since the motion command, measured when the read came back;
// positions, error and velocity in the drive's counts. The same columns are what
// the Python package's plot command reads.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "snapshot.h"

namespace zet {

class MotionRecorder {
public:
    // Opens (creates or empties) the file and writes the header; throws
    // ToolError (exit 6) when it cannot.
    explicit MotionRecorder(const std::string& file);
    ~MotionRecorder();
    MotionRecorder(const MotionRecorder&) = delete;
    MotionRecorder& operator=(const MotionRecorder&) = delete;

    // The moment t = 0: right before the motion command is sent.
    void Start() { start_ = std::chrono::steady_clock::now(); }
    void Add(const Snapshot& v);
    // Flushes and closes; throws (exit 6) when the file could not be written.
    void Finish();

    std::size_t rows() const { return rows_; }
    const std::string& file() const { return file_; }

private:
    std::string file_;
    std::FILE* out_ = nullptr;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::size_t rows_ = 0;
};

}  // namespace zet
