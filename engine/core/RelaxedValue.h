#pragma once
// Plain values (ring samples, picture points) that the audio thread writes
// while an editor's thread reads them: each goes in and out whole, without
// ordering. A reader may see a mix of old and new values, never a torn one.
#include <type_traits>

namespace Nox::T8 {

// `value` is not deduced, so a literal of another type converts to T.
template <typename T>
inline void storeRelaxed(T& at, typename std::common_type<T>::type value)
{
    static_assert(std::is_trivially_copyable<T>::value, "whole values only");
    __atomic_store(&at, &value, __ATOMIC_RELAXED);
}

template <typename T>
inline T loadRelaxed(const T& at)
{
    T value;
    __atomic_load(&at, &value, __ATOMIC_RELAXED);
    return value;
}

} // namespace Nox::T8
