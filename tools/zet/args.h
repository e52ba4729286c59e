// Command-line words of one command: options taken by name, the rest in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zet {

class ArgList {
public:
    explicit ArgList(std::vector<std::string> words) : words_(std::move(words)) {}

    // "--name" anywhere before "--"; removed when found.
    bool TakeFlag(const std::string& name);
    // Whether "--name" or "--name=..." stands before "--"; nothing is taken.
    bool Has(const std::string& name) const;
    // "--name VALUE" or "--name=VALUE"; a missing value is a usage error.
    std::optional<std::string> TakeValue(const std::string& name);
    // The next word that is not an option, or nothing.
    std::optional<std::string> TakePositional();
    // Like TakePositional, but a usage error naming `what` when there is none.
    std::string NeedPositional(const std::string& what);
    // Everything taken: a word left over is a usage error ("unknown option --x").
    void Finish(const std::string& command) const;
    bool Empty() const { return words_.empty(); }

private:
    static bool IsOption(const std::string& word);
    std::vector<std::string> words_;
};

// Numbers: decimal, or hexadecimal with 0x; "what" names the value in the message.
int64_t ParseInteger(const std::string& text, int64_t min, int64_t max, const std::string& what);
int32_t ParseInt32(const std::string& text, const std::string& what);
uint32_t ParseUint32(const std::string& text, const std::string& what);
// A 32-bit word given signed or unsigned (-1 and 0xFFFFFFFF are the same bits).
uint32_t ParseWord32(const std::string& text, const std::string& what);

// "5" or "3-9" (inclusive); each end within [min, max].
struct Range {
    int64_t first;
    int64_t last;
};
Range ParseRange(const std::string& text, int64_t min, int64_t max, const std::string& what);

}  // namespace zet
