#pragma once
// A class or interface id as a value: sixteen bytes with comparison and the
// 32-digit text form hosts show and store.
#include "platform/vst3/Base.h"

#include <array>
#include <string>

namespace Steinberg {

class FUID
{
public:
    FUID() = default;
    FUID(const Uid& id) { std::memcpy(m_bytes.data(), id.bytes, 16); }
    static FUID fromTUID(const char* bytes)
    {
        FUID id;
        if (bytes)
            std::memcpy(id.m_bytes.data(), bytes, 16);
        return id;
    }
    static FUID fromBytes(const std::array<std::uint8_t, 16>& bytes)
    {
        FUID id;
        std::memcpy(id.m_bytes.data(), bytes.data(), 16);
        return id;
    }

    bool isValid() const
    {
        for (char b : m_bytes)
            if (b != 0)
                return true;
        return false;
    }
    void toTUID(TUID out) const { std::memcpy(out, m_bytes.data(), 16); }
    const char* data() const { return m_bytes.data(); }
    bool operator==(const FUID& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const FUID& other) const { return !(*this == other); }
    bool operator==(const char* other) const { return other && std::memcmp(m_bytes.data(), other, 16) == 0; }

    // Upper-case hex digits of the bytes in order.
    std::string toString() const
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (char b : m_bytes) {
            const auto u = static_cast<unsigned char>(b);
            text.push_back(digits[u >> 4]);
            text.push_back(digits[u & 0xF]);
        }
        return text;
    }

private:
    std::array<char, 16> m_bytes{};
};

} // namespace Steinberg
