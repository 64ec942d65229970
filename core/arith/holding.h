// How the objects built on a number representation hold it (the
// progression its arithmetic, a session its limits): a copy of their own, or
// a reference to the caller's.  Each type says which, as `holding`; a copy
// is for a native type of a few numbers, which the loop then keeps in
// registers, and such a type that grows past that is a compile error rather
// than a silent change of how it is held.
#pragma once

#include <cstddef>
#include <type_traits>

namespace tarnix {

enum class Holding { by_value, by_reference };

// A copy held by value may take at most five words.
inline constexpr std::size_t held_by_value_bytes = 40;

template <class T>
struct HeldMember {
    static_assert(T::holding == Holding::by_reference || sizeof(T) <= held_by_value_bytes,
                  "a type held by value must stay within a few words");
    using type = std::conditional_t<T::holding == Holding::by_value, const T, const T &>;
};

// The member type for a `T` held as `T::holding` says.
template <class T>
using Held = typename HeldMember<T>::type;

} // namespace tarnix
