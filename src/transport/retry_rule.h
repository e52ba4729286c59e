// The rules that decide how long one command goes on: the retry rule between
// attempts, and how long an attempt keeps waiting past replies meant for
// another slave or function.
#pragma once

#include <cstdint>

#include "zetmotion.h"

namespace zm {
namespace transport {

// Attempts of one command. The first attempt always uses one unit of the
// budget; from the second on, a failure of another kind than the one before
// restores the full budget. Success and exception replies end the command.
class RetryRule {
public:
    explicit RetryRule(std::int32_t attempts) : attempts_(attempts), remaining_(attempts) {}

    // Records the result of one attempt; true when another attempt follows.
    bool Again(std::int32_t result) {
        if (previous_ != RETURN_OK && previous_ != RETURN_COMMAND_ERROR && previous_ != result) {
            remaining_ = attempts_;
        } else {
            // Never below 0: lowering the lowest int would wrap into a huge budget.
            remaining_ = remaining_ > 0 ? remaining_ - 1 : 0;
        }
        previous_ = result;
        if (result == RETURN_OK || result == RETURN_COMMAND_ERROR) return false;
        return remaining_ > 0;
    }

private:
    const std::int32_t attempts_;
    std::int32_t remaining_;
    std::int32_t previous_ = RETURN_OK;
};

// Stray replies within one attempt. Each one makes the attempt wait for the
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
