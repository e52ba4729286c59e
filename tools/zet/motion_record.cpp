/*
 * Writes snapshots as CSV rows to a file that is open from construction until Finish. Write errors
 * are reported by Finish alone; the destructor closes silently.
 */
#include "motion_record.h"

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace zet {

MotionRecorder::MotionRecorder(const std::string& file) : file_(file) {
    out_ = std::fopen(file.c_str(), "wb");
    if (out_ == nullptr)
        throw ToolError(kExitFile, "cannot write " + file + ": " + std::strerror(errno));
    std::fputs("t,command,actual,following_error,velocity\n", out_);
}

MotionRecorder::~MotionRecorder() {
    if (out_ != nullptr) std::fclose(out_);
}

void MotionRecorder::Add(const Snapshot& v) {
    if (out_ == nullptr) return;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "%.3f,%d,%d,%d,%d\n", t, v.command, v.actual, v.error, v.velocity);
    ++rows_;
}

void MotionRecorder::Finish() {
    if (out_ == nullptr) return;
    const bool ok = std::ferror(out_) == 0;
    // fclose writes out the rows still buffered, so a full disk may first show here.
    const bool closed = std::fclose(out_) == 0;
    // Cleared before the throw, or the destructor would close the file twice.
    out_ = nullptr;
    if (!ok || !closed) throw ToolError(kExitFile, "cannot write " + file_);
}

}  // namespace zet
