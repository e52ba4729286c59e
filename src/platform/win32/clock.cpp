// Win32 clock: the system tick count, which wraps at 2^32 ms.
#include "platform/platform.h"

#include <windows.h>

namespace zm {
namespace platform {

std::uint32_t tick_ms() { return GetTickCount(); }

}  // namespace platform
}  // namespace zm
