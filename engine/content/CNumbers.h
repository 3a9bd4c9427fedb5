#pragma once
// Numbers in text files read as "%d" and "%f" read them in the "C" locale,
// whatever the process locale is, within [p, end).
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace Nox::T8::cnumbers {

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Leading white space and one optional sign, as scanf takes them.
inline const char* skipToNumber(const char* p, const char* end, bool& negative)
{
    while (p < end && isSpace(*p))
        ++p;
    negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p < end && (*p == '+' || *p == '-'))
        return nullptr;
    return p;
}

inline bool scanDouble(const char*& p, const char* end, double& value)
{
    bool negative = false;
    const char* q = skipToNumber(p, end, negative);
    if (!q)
        return false;
    double parsed = 0.0;
    const auto result = std::from_chars(q, end, parsed, std::chars_format::general);
    if (result.ec != std::errc())
        return false;
    value = negative ? -parsed : parsed;
    p = result.ptr;
    return true;
}

inline bool scanInt(const char*& p, const char* end, std::int32_t& value)
{
    bool negative = false;
    const char* q = skipToNumber(p, end, negative);
    if (!q)
        return false;
    long long parsed = 0;
    const auto result = std::from_chars(q, end, parsed);
    if (result.ec != std::errc() || parsed > std::int64_t(std::numeric_limits<std::int32_t>::max()) + negative)
        return false;
    value = std::int32_t(negative ? -parsed : parsed);
    p = result.ptr;
    return true;
}

} // namespace Nox::T8::cnumbers
