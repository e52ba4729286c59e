// The exported drive functions, and the transport's primitives on the port
// object, as a table, so that a fuzz input can pick which one runs with which
// arguments. Every output of an exported function goes into one area that starts
// filled with a known pattern: after a call that did not return RETURN_OK the
// area must still hold it (outputs are written only on success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zm {
namespace fuzz {

// Where a call writes its outputs; null pointers when `nulls` is set.
class Outputs {
public:
    static constexpr std::uint8_t kPattern = 0xA5;
    explicit Outputs(bool nulls) : nulls_(nulls) { std::memset(bytes_, kPattern, sizeof bytes_); }

    // The k-th output slot (8 bytes apart, the records take the last 80 bytes).
    template <class T>
    T* Slot(unsigned k) {
        static_assert(sizeof(T) <= 8, "a slot holds 8 bytes");
        return nulls_ ? nullptr : reinterpret_cast<T*>(bytes_ + 8 * k);
    }
    template <class T>
    T* Record() {
        static_assert(sizeof(T) <= kRecordBytes, "the record area holds 80 bytes");
        return nulls_ ? nullptr : reinterpret_cast<T*>(bytes_ + kRecordAt);
    }
    bool Untouched() const;

private:
    static constexpr std::size_t kRecordAt = 64;
    static constexpr std::size_t kRecordBytes = 80;
    alignas(8) std::uint8_t bytes_[kRecordAt + kRecordBytes];
    bool nulls_;
};

// The arguments a call takes from the input, as the caller's integers.
struct CallArgs {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
};

struct DriveCall {
    const char* name;
    std::int32_t (*run)(std::int32_t port, std::int32_t slave, const CallArgs& args, Outputs& out);
    // True for the functions that answer 1 or 0 instead of a result code.
    bool yesNo;
};

const DriveCall* DriveCalls(std::size_t* count);

}  // namespace fuzz
}  // namespace zm
