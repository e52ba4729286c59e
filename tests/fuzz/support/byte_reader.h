// Reading a fuzz input front to back: bytes, little-endian integers and runs of
// bytes, with zeros once the input is used up, so that any input decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zm {
namespace fuzz {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return v;
    }

    // Up to n bytes, fewer when the input ends first.
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        if (n > Left()) n = Left();
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
}  // namespace zm
