// What the simulator's automaton (automaton.h) and the live session's chain
// share in tabling small states: the search for the balance from which a
// test holds, what of a state the rules can tell apart, and the bytes by
// which a state is found again.
#pragma once

#include "arith/native_arith.h"
#include "rules/spin_class.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnix::small_states {

using Units = std::int64_t;

// The least balance in [from, to) for which `holds`, false below some
// balance and true from it on; `to` if none.
template <class Holds>
Units least(Units from, Units to, Holds holds)
{
    while (from < to) {
        const auto width = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
        const Units middle = from + static_cast<Units>(width / 2);
        if (holds(middle))
            to = middle;
        else
            from = middle + 1;
    }
    return from;
}

// The same as least(from, to, holds), sought outwards from `guess` first,
// in steps that double: where the answer lies near the guess, a few tests
// find it, not one for every bit of the range.
template <class Holds>
Units least_near(Units from, Units to, Units guess, Holds holds)
{
    if (guess < from || guess >= to)
        return least(from, to, holds);
    const auto width = [](Units low, Units high) {
        return static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    };
    std::uint64_t step = 1;
    if (holds(guess)) {
        // At or below the guess: downwards while the test holds.
        for (Units high = guess;; step *= 2) {
            if (width(from, high) <= step)
                return least(from, high, holds);
            const Units low = high - static_cast<Units>(step);
            if (!holds(low))
                return least(low + 1, high, holds);
            high = low;
        }
    }
    // Above the guess: upwards while it fails.
    for (Units low = guess;; step *= 2) {
        if (width(low, to) <= step)
            return least(low + 1, to, holds);
        const Units high = low + static_cast<Units>(step);
        if (holds(high))
            return least(low + 1, high, holds);
        low = high;
    }
}

// Whether a balance's units are there and within the tables' range.
template <class Arith>
bool within_tables(const std::optional<Units> &units)
{
    return units && *units > -Arith::units_bound && *units < Arith::units_bound;
}

// One spin from `balance`, made by `play(alike)` under a watch that clears
// `alike` where a rounded sum might move balances unalike: the state it
// comes to and the balance's change in units.  `play` returns that state and
// the balance as an amount, or nothing where the session does not go on.
// Nothing either if a sum might have moved balances unalike or the balance
// leaves the tables' range or the representation (NeedsWiderNumbers).
template <class Arith, class Play>
auto spun(const Arith &arith, Units balance, Play play)
    -> std::optional<std::pair<typename std::invoke_result_t<Play, bool &>::value_type::first_type,
                               Units>>
{
    bool alike = true;
    try {
        const auto after = play(alike);
        if (!after)
            return std::nullopt;
        const auto units = arith.units_of(after->second);
        if (!alike || !within_tables<Arith>(units))
            return std::nullopt;
        return std::pair{after->first, *units - balance};
    }
    catch (const NeedsWiderNumbers &) {
        return std::nullopt;
    }
}

// What the rules can tell apart of the last class and the counter: a
// straight-up hit acts as a corner hit, and a counter past 9 never comes to
// 9 again.
inline SpinClass last_told_apart(SpinClass last)
{
    return last == SpinClass::straight_hit ? SpinClass::corner_hit : last;
}
inline long count_told_apart(long count) { return count > 10 ? 10 : count; }

// The bytes of a state, to find it again: level, counter, last class,
// whether a stake is kept, the stake kept (zero bytes if none) and the
// balance's type as an amount of zero units.
template <class Amount>
using Key = std::array<unsigned char, 2 * sizeof(long) + 2 + 2 * sizeof(Amount)>;

template <class Amount>
Key<Amount> key_of(long level, long count, SpinClass last, const Amount *bet,
                   const Amount &balance)
{
    static_assert(std::is_trivially_copyable_v<Amount> &&
                  std::has_unique_object_representations_v<Amount>);
    Key<Amount> key{};
    unsigned char *p = key.data();
    std::memcpy(p, &level, sizeof(long));
    std::memcpy(p + sizeof(long), &count, sizeof(long));
    p[2 * sizeof(long)] = static_cast<unsigned char>(last);
    p[2 * sizeof(long) + 1] = bet != nullptr;
    if (bet != nullptr)
        std::memcpy(p + 2 * sizeof(long) + 2, bet, sizeof(Amount));
    std::memcpy(p + 2 * sizeof(long) + 2 + sizeof(Amount), &balance, sizeof(Amount));
    return key;
}

// A state's entries as the chains read them: whether it is tabled, the
// least balance from which a session goes on, reaches the goal and is not
// lost, and for each class of spin the change of the balance and the next
// state.
template <class Shape>
struct Entry {
    Shape shape;
    bool tabled;
    Units go_on_from, target_from, not_lost_from;
    std::array<Units, spin_classes> change;
    std::array<std::uint32_t, spin_classes> next;
};

// The states found so far, numbered in the order they were first found and
// found again by their key.
template <class Shape, class Key>
class Numbered {
public:
    // The number of the state with this key, if it has been found.
    std::optional<std::uint32_t> number_of(const Key &key) const
    {
        if (auto found = index_.find(key); found != index_.end())
            return found->second;
        return std::nullopt;
    }
    // A new state, numbered next.
    std::uint32_t add(const Shape &shape, const Key &key)
    {
        const auto s = static_cast<std::uint32_t>(shapes_.size());
        shapes_.push_back(shape);
        index_.emplace(key, s);
        return s;
    }
    const Shape &operator[](std::uint32_t s) const { return shapes_[s]; }
    std::size_t size() const noexcept { return shapes_.size(); }

private:
    std::vector<Shape> shapes_;
    std::map<Key, std::uint32_t> index_;
};

// Whether a spin of one class from a state takes the least and the
// greatest balance from which a session goes on alike: to the same state,
// with the same change of the balance.  Steps are (state, change) pairs.
template <class Step, class KeyOf>
bool alike(const std::optional<Step> &low, const std::optional<Step> &high, KeyOf key_of)
{
    return low && high && low->second == high->second && key_of(low->first) == key_of(high->first);
}

} // namespace tarnix::small_states
