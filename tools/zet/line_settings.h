// The terminal settings of a device as they were before zet used it, put back
// afterwards: the library leaves a line raw (8N1, no echo), which is right for
// a serial adapter but leaves a terminal given as --device (/dev/tty) unusable.
#pragma once

#include <memory>
#include <string>

namespace zet {

class SavedLineSettings {
public:
    // Reads the device's settings when it is a terminal; nothing otherwise.
    explicit SavedLineSettings(const std::string& device);
    ~SavedLineSettings();
    SavedLineSettings(const SavedLineSettings&) = delete;
    SavedLineSettings& operator=(const SavedLineSettings&) = delete;

    // Puts the saved settings back (once; the destructor does it too).
    void Restore();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace zet
