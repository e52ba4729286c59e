// The scripted channel reports a misuse by the core (a read on a closed handle,
// a handle closed twice, a read of 0 bytes) as a GoogleTest failure. A fuzz
// target runs no test, so this turns every such failure into an abort, which
// libFuzzer records as a crash with its input.
#pragma once

namespace zm {
namespace fuzz {

void AbortOnTestFailure();

}  // namespace fuzz
}  // namespace zm
