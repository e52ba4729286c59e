/*
 * Remembers a terminal's settings on construction and puts them back once, on Restore() or at the
 * latest on destruction.
 */
#include "line_settings.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zet {

struct SavedLineSettings::Saved {
    std::string device;
#if !defined(_WIN32)
    termios settings{};
#endif
};

SavedLineSettings::SavedLineSettings(const std::string& device) {
#if !defined(_WIN32)
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    std::unique_ptr<Saved> s(new Saved);
    s->device = device;
    // When this fails saved_ stays empty, and Restore() then does nothing.
    if (isatty(fd) && tcgetattr(fd, &s->settings) == 0) saved_ = std::move(s);
    close(fd);
#else
    (void)device;
#endif
}

SavedLineSettings::~SavedLineSettings() { Restore(); }

void SavedLineSettings::Restore() {
    if (!saved_) return;
#if !defined(_WIN32)
    const int fd = open(saved_->device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &saved_->settings);
        close(fd);
    }
#endif
    // Cleared even if the device could not be opened again, so a later call or the destructor does
    // not try a second time.
    saved_.reset();
}

}  // namespace zet
