// One simulated session over the progression: the test before each spin,
// the spin itself and the verdict, on any number representation.  The place
// in the session is kept outside it, so that a session a native
// representation cannot follow goes on, from that very step, on objects.
#pragma once

#include "rules/loss_floor.h"
#include "rules/progression.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tarnix {

enum class Outcome { yes, no, undecided };

// initial_balance, goal and max_loss after rounding; with arithmetic that
// has no side effects, also the loss floor (initial_balance − max_loss) and
// the target balance (initial_balance + goal), formed once: they come out the
// same wherever they are used.
template <class Arith>
struct Limits {
    using Amount = typename Arith::Amount;
    // Held as the arithmetic is: with 64-bit integers, the five amounts
    // fill the five words a copy held by value may take.
    static constexpr Holding holding = Arith::holding;

    Limits(const Arith &arith, Amount rounded_balance, Amount rounded_goal, Amount rounded_max_loss)
        : initial_balance(std::move(rounded_balance)), goal(std::move(rounded_goal)),
          max_loss(std::move(rounded_max_loss))
    {
        if constexpr (Arith::side_effect_free) {
            loss_floor = arith.minus(initial_balance, max_loss);
            target_balance = arith.plus(initial_balance, goal);
        }
    }

    Amount initial_balance, goal, max_loss;
    Amount loss_floor{}, target_balance{};
};

// A session's limits and its starting balance, rounded as the simulator
// rounds the settings and in its order: the starting balance, the balance
// from it, the loss limit, then the goal.  The order matters where rounding
// can run code or raise.
template <class Arith>
struct SessionStart {
    Limits<Arith> limits;
    typename Arith::Amount balance;
};

template <class Arith, class Setting>
SessionStart<Arith> rounded_start(const Arith &arith, const Setting &initial_balance,
                                  const Setting &goal, const Setting &max_loss)
{
    auto rounded_balance = arith.round(initial_balance);
    auto balance = arith.round(rounded_balance);
    auto rounded_max_loss = arith.round(max_loss);
    auto rounded_goal = arith.round(goal);
    return {Limits<Arith>{arith, std::move(rounded_balance), std::move(rounded_goal),
                          std::move(rounded_max_loss)},
            std::move(balance)};
}

enum class Step { first_test, test, fix_stake, take_stake, draw, apply };

struct Place {
    Step step = Step::first_test;
    SpinClass drawn = SpinClass::none;
};

template <class Arith>
class SimulatedSession {
public:
    using Amount = typename Arith::Amount;

    SimulatedSession(const Arith &arith, const Limits<Arith> &limits, Amount balance)
        : SimulatedSession(Progression<Arith>(arith, std::move(balance), StakeKeeping::as_computed),
                           limits)
    {
    }
    SimulatedSession(Progression<Arith> progression, const Limits<Arith> &limits)
        : progression_(std::move(progression)), limits_(limits)
    {
    }

    // Plays from `place` until the session ends.  `spins` is any source of
    // spin classes with `next()`; one with `stop_here()` may stop the
    // session, undecided, at a draw.
    template <class Source>
    Outcome play_from(Source &spins, Place &place)
    {
        Progression<Arith> &p = progression_;
        for (;;) {
            switch (place.step) {
            case Step::first_test:
            case Step::test:
                if (!goes_on())
                    return verdict();
                // A base unit of zero stakes and returns nothing, for ever.
                if (place.step == Step::first_test && p.arith().base_is_zero())
                    return Outcome::undecided;
                place.step = Step::fix_stake;
                [[fallthrough]];
            case Step::fix_stake:
                p.fix_stake(p.next_stake());
                place.step = Step::take_stake;
                [[fallthrough]];
            case Step::take_stake:
                p.take_stake();
                place.step = Step::draw;
                [[fallthrough]];
            case Step::draw:
                if constexpr (requires { spins.stop_here(); }) {
                    if (spins.stop_here())
                        return Outcome::undecided;
                }
                place.drawn = spins.next();
                place.step = Step::apply;
                [[fallthrough]];
            case Step::apply:
                p.apply_result(place.drawn);
                place.step = Step::test;
            }
        }
    }

    const Progression<Arith> &progression() const noexcept { return progression_; }

    // The test before each spin: balance − level stake ≥ loss floor, then
    // balance < target balance.
    bool goes_on() const { return stake_fits() && below_target(); }
    bool stake_fits() const { return fits(progression_.balance(), progression_.level_stake()); }
    bool below_target() const
    {
        return progression_.arith().below(progression_.balance(), target_balance());
    }

    // What a session that does not go on has come to.
    Outcome verdict() const
    {
        const Arith &a = progression_.arith();
        if (a.at_least(progression_.balance(), target_balance()))
            return Outcome::yes;
        // No stake was ever fixed: the first did not fit, and the session
        // could not play.
        if (!progression_.has_stake())
            return Outcome::no;
        if (falls_below(progression_.balance(), progression_.bet_amount()))
            return Outcome::no;
        return Outcome::undecided;
    }

private:
    // The limits' tests, shared with the live session (loss_floor.h).
    bool fits(const Amount &balance, const Amount &stake) const
    {
        return tarnix::stake_fits(progression_.arith(), limits_, balance, stake);
    }
    bool falls_below(const Amount &balance, const Amount &stake) const
    {
        return tarnix::stake_falls_below(progression_.arith(), limits_, balance, stake);
    }
    Amount target_balance() const { return tarnix::target_balance(progression_.arith(), limits_); }

    Progression<Arith> progression_;
    Held<Limits<Arith>> limits_;
};

} // namespace tarnix

namespace tarnix {

// What every session of one setting plays alike, played once: the steps up
// to the first draw and, for each way the first few spins can go, those up
// to the next draw.  A session then walks down by its draws until it ends or
// goes on from the last draw known.  Only for arithmetic without side
// effects, where every session starts from the same state.
template <class Arith>
class Openings {
public:
    static constexpr int depth = 3; // spins known ahead
    static constexpr int classes = spin_classes;

    // Throws NeedsWiderNumbers where the native numbers cannot follow.
    Openings(const Arith &arith, const Limits<Arith> &limits)
    {
        SimulatedSession<Arith> start(arith, limits, limits.initial_balance);
        std::size_t count = 0;
        play(start, Place{}, SpinClass::none, nodes_[count++]);
        // Level by level, the children of every node that draws.
        std::size_t level_begin = 0;
        for (int d = 0; d < depth; ++d) {
            const std::size_t level_end = count;
            for (std::size_t i = level_begin; i < level_end; ++i) {
                Node &parent = nodes_[i];
                if (!parent.at_draw)
                    continue;
                parent.first_child = static_cast<std::uint16_t>(count);
                for (int c = 1; c <= classes; ++c) {
                    SimulatedSession<Arith> session(*parent.at_draw, limits);
                    play(session, Place{Step::draw}, static_cast<SpinClass>(c), nodes_[count++]);
                }
            }
            level_begin = level_end;
        }
    }

    // Draws until the session ends, or up to where the openings stop: then
    // the outcome is undecided and `progression` is where it goes on, at a
    // draw.
    template <class Source>
    const Progression<Arith> *walk(Source &spins, Outcome &outcome) const
    {
        const Node *node = &nodes_[0];
        for (;;) {
            if (!node->at_draw) {
                outcome = node->outcome;
                return nullptr;
            }
            if (node->first_child == 0)
                return &*node->at_draw;
            const auto c = static_cast<unsigned>(spins.next());
            node = &nodes_[node->first_child + c - 1];
        }
    }

private:
    struct Node {
        Outcome outcome = Outcome::undecided;
        std::optional<Progression<Arith>> at_draw; // if it comes to a draw
        std::uint16_t first_child = 0;              // of its four, if known
    };

    // Draws the one class given, if any, and stops at the draw after it.
    struct Script {
        SpinClass next_class;
        bool stopped = false;
        bool stop_here()
        {
            stopped = next_class == SpinClass::none;
            return stopped;
        }
        SpinClass next() { return std::exchange(next_class, SpinClass::none); }
    };

    static void play(SimulatedSession<Arith> &session, Place place, SpinClass first, Node &node)
    {
        Script script{first};
        node.outcome = session.play_from(script, place);
        if (script.stopped)
            node.at_draw.emplace(session.progression());
    }

    // 1 + classes + ... + classes^depth: a node for every way the first
    // `depth` spins can go.
    static constexpr std::size_t size = [] {
        std::size_t total = 0, at_depth = 1;
        for (int d = 0; d <= depth; ++d, at_depth *= classes)
            total += at_depth;
        return total;
    }();
    static_assert(size <= std::numeric_limits<std::uint16_t>::max(),
                  "a node's first child is a 16-bit index");
    std::array<Node, size> nodes_{};
};

} // namespace tarnix
