/*
 * Splits the words of a command into options, positional words and range-checked numbers. Each
 * Take call removes what it returns, so a command takes its options first, then its positional
 * words, and calls Finish last to reject the rest. The order matters: in "--address 5 file", a
 * positional taken too early would be the 5. Wrong input of any kind ends in a UsageError.
 */
#include "args.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "errors.h"

namespace zet {

bool ArgList::IsOption(const std::string& word) {
    // "-5" and "-" count as ordinary words, so negative numbers and the name for standard input
    // can be positional; a bare "--" is no option either.
    return word.size() > 2 && word[0] == '-' && word[1] == '-';
}

bool ArgList::TakeFlag(const std::string& name) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (words_[i] == "--") break;
        if (words_[i] == name) {
            // Only the first match is removed; a flag given twice leaves one behind for Finish to
            // reject.
            words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        if (words_[i].compare(0, name.size() + 1, name + "=") == 0)
            throw UsageError(name + " takes no value");
    }
    return false;
}

bool ArgList::Has(const std::string& name) const {
    for (const std::string& w : words_) {
        if (w == "--") break;
        if (w == name || w.compare(0, name.size() + 1, name + "=") == 0) return true;
    }
    return false;
}

std::optional<std::string> ArgList::TakeValue(const std::string& name) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
        const std::string& w = words_[i];
        if (w == "--") break;
        const auto at = words_.begin() + static_cast<std::ptrdiff_t>(i);
        if (w == name) {
            if (i + 1 >= words_.size()) throw UsageError(name + " needs a value");
            // The next word is the value whatever it looks like, so "--name -5" works. It is
            // copied before the erase, which invalidates w.
            std::string value = words_[i + 1];
            words_.erase(at, at + 2);
            return value;
        }
        if (w.compare(0, name.size() + 1, name + "=") == 0) {
            // "--name=" gives an empty value, not a missing one.
            std::string value = w.substr(name.size() + 1);
            words_.erase(at);
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ArgList::TakePositional() {
    for (std::size_t i = 0; i < words_.size(); ++i) {
        const auto at = words_.begin() + static_cast<std::ptrdiff_t>(i);
        // The "--" stays in the list until the last word behind it is taken, so later calls still
        // know that those words are no options. From "-- --a b" the first call returns "--a" and
        // leaves "-- b"; the second returns "b" and removes both.
        if (words_[i] == "--") {
            if (i + 1 >= words_.size()) return std::nullopt;
            std::string value = words_[i + 1];
            words_.erase(at + 1);
            if (i + 1 >= words_.size()) words_.erase(at);
            return value;
        }
        if (!IsOption(words_[i])) {
            std::string value = words_[i];
            words_.erase(at);
            return value;
        }
    }
    return std::nullopt;
}

std::string ArgList::NeedPositional(const std::string& what) {
    std::optional<std::string> v = TakePositional();
    if (!v) throw UsageError("missing " + what);
    return *v;
}

void ArgList::Finish(const std::string& command) const {
    for (const std::string& w : words_) {
        // A bare "--" with nothing behind it is not an error.
        if (w == "--") continue;
        if (IsOption(w)) throw UsageError("unknown option " + w + " for '" + command + "'");
        throw UsageError("unexpected argument '" + w + "' for '" + command + "'");
    }
}

int64_t ParseInteger(const std::string& text, int64_t min, int64_t max, const std::string& what) {
    const char* s = text.c_str();
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    // Only 0x changes the base; a leading zero does not, so "010" is ten.
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // strtoull would take a second sign or leading blanks; only digits may follow.
    const bool digitsOnly = *s != '\0' && (std::isxdigit(static_cast<unsigned char>(*s)) != 0);
    char* end = nullptr;
    errno = 0;
    // A decimal text such as "12abc" stops at the a, which leaves *end nonzero and makes it not a
    // number. The largest magnitude let through is 2^63, which only a negative number can use.
    const unsigned long long magnitude = digitsOnly ? std::strtoull(s, &end, base) : 0;
    if (!digitsOnly || end == nullptr || *end != '\0' || errno == ERANGE ||
        magnitude > 0x8000000000000000ull) {
        throw UsageError(what + ": '" + text + "' is not a number");
    }
    int64_t value;
    if (negative) {
        // 2^63 does not fit in int64_t, so it cannot be cast and negated like the others.
        value = magnitude == 0x8000000000000000ull ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<unsigned long long>(INT64_MAX))
            throw UsageError(what + ": '" + text + "' is out of range");
        value = static_cast<int64_t>(magnitude);
    }
    if (value < min || value > max) {
        throw UsageError(what + ": " + text + " is out of range " + std::to_string(min) + " to " +
                         std::to_string(max));
    }
    return value;
}

int32_t ParseInt32(const std::string& text, const std::string& what) {
    return static_cast<int32_t>(ParseInteger(text, INT32_MIN, INT32_MAX, what));
}

uint32_t ParseUint32(const std::string& text, const std::string& what) {
    return static_cast<uint32_t>(ParseInteger(text, 0, UINT32_MAX, what));
}

uint32_t ParseWord32(const std::string& text, const std::string& what) {
    // The cast wraps modulo 2^32, so -5 becomes 0xFFFFFFFB; values from 2^31 up keep their bits.
    return static_cast<uint32_t>(ParseInteger(text, INT32_MIN, UINT32_MAX, what));
}

Range ParseRange(const std::string& text, int64_t min, int64_t max, const std::string& what) {
    // A '-' after the first character separates the two ends ("3-9"); a leading
    // one is a sign.
    const std::size_t dash = text.find('-', 1);
    // "-5" is one value and gives a range of one; "-3-5" splits at the second dash into -3 and 5.
    // Equal ends are allowed below.
    if (dash == std::string::npos) {
        const int64_t v = ParseInteger(text, min, max, what);
        return Range{v, v};
    }
    const int64_t first = ParseInteger(text.substr(0, dash), min, max, what);
    const int64_t last = ParseInteger(text.substr(dash + 1), min, max, what);
    if (last < first) throw UsageError(what + ": " + text + " runs backwards");
    return Range{first, last};
}

}  // namespace zet
