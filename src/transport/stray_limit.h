// How long a command keeps waiting past replies meant for another slave or
// function. Every command makes one attempt (one request sent); a failed
// command is reported, never repeated by the library.
#pragma once

#include <cstdint>

namespace zm {
namespace transport {

// Stray replies within a command. Each one makes the attempt wait for the
// next reply under a fresh budget; a line that keeps delivering them (a second
// master, a faulty drive) would otherwise hold the port for ever. The attempt
// gives up after kMaxStrayReplies of them, or once four reply budgets (at
// least kMinStrayWaitMs) have passed since the request went out.
class StrayLimit {
public:
    static constexpr std::uint32_t kMaxStrayReplies = 31;
    static constexpr std::uint32_t kMinStrayWaitMs = 400;

    StrayLimit(std::uint32_t sentAtMs, std::uint32_t budgetMs)
        : sentAt_(sentAtMs),
          window_(budgetMs >= kMinStrayWaitMs / 4 ? Times4(budgetMs) : kMinStrayWaitMs) {}

    // Counts one stray reply that ended at nowMs; true while the attempt may
    // wait for another reply.
    bool MayWaitAgain(std::uint32_t nowMs) {
        ++count_;
        return count_ < kMaxStrayReplies && nowMs - sentAt_ <= window_;
    }

    std::uint32_t Count() const { return count_; }

private:
    static std::uint32_t Times4(std::uint32_t ms) {
        return ms > 0x3FFFFFFFu ? 0xFFFFFFFFu : ms * 4;
    }

    const std::uint32_t sentAt_;
    const std::uint32_t window_;
    std::uint32_t count_ = 0;
};

}  // namespace transport
}  // namespace zm
