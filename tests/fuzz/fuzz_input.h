// The fuzz input read front to back as the harness's decisions. Past its
// end every read gives zeros, so a short input is a quiet, cooperative
// one; seeds are written in the order the harness reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16()
    {
        const uint16_t low = u8();
        return uint16_t(low | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t low = u16();
        return low | (uint32_t(u16()) << 16);
    }

    std::vector<uint8_t> bytes(size_t n)
    {
        const size_t take = pos_ < size_ ? (size_ - pos_ < n ? size_ - pos_ : n) : 0;
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
        pos_ += take;
        out.resize(n, 0);
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};
