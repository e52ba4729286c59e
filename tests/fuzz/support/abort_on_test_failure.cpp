/*
 * Adds a listener to GoogleTest's global instance that prints a failed assertion and aborts inside
 * the failing call, so the crash stack still shows who made it.
 */
#include "support/abort_on_test_failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace zm {
namespace fuzz {

namespace {

class AbortOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "scripted channel: %s:%d: %s\n",
                     result.file_name() != nullptr ? result.file_name() : "?", result.line_number(),
                     result.message());
        std::abort();
    }
};

}  // namespace

void AbortOnTestFailure() {
    // Keeps repeated calls from adding more listeners; GoogleTest owns the one appended.
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
}

}  // namespace fuzz
}  // namespace zm
