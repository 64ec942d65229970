// One simulated session over the progression: the test before each spin,
// the spin itself and the verdict, on any number representation.  The place
// in the session is kept outside it, so that a session a native
// representation cannot follow goes on, from that very step, on objects.
#pragma once

#include "progression.h"
#include "spins.h"

#include <optional>
#include <type_traits>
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

    // `spins` is any source of spin classes with `next()`.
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

private:
    // balance − level stake ≥ loss floor, then balance < target balance
    bool goes_on() const
    {
        const Arith &a = progression_.arith();
        if (!fits(progression_.balance(), progression_.level_stake()))
            return false;
        return a.below(progression_.balance(), target_balance());
    }

    Outcome verdict() const
    {
        const Arith &a = progression_.arith();
        if (a.at_least(progression_.balance(), target_balance()))
            return Outcome::yes;
        // A first stake that does not fit: the session could not play.
        if (!progression_.has_stake())
            return Outcome::no;
        if (falls_below(progression_.balance(), progression_.bet_amount()))
            return Outcome::no;
        return Outcome::undecided;
    }

    // balance − stake ≥ loss floor, and balance − stake < loss floor: the
    // difference first, then the floor, as the interpreter evaluates them.
    bool fits(const Amount &balance, const Amount &stake) const
    {
        const Arith &a = progression_.arith();
        if constexpr (Arith::side_effect_free)
            return a.fits(balance, stake, limits_.loss_floor);
        else {
            Amount left = a.minus(balance, stake);
            return a.at_least(left, loss_floor());
        }
    }
    bool falls_below(const Amount &balance, const Amount &stake) const
    {
        const Arith &a = progression_.arith();
        if constexpr (Arith::side_effect_free)
            return a.falls_below(balance, stake, limits_.loss_floor);
        else {
            Amount left = a.minus(balance, stake);
            return a.below(left, loss_floor());
        }
    }

    // Formed where they are used, unless the limits hold them already.
    Amount loss_floor() const
    {
        if constexpr (Arith::side_effect_free)
            return limits_.loss_floor;
        else
            return progression_.arith().minus(limits_.initial_balance, limits_.max_loss);
    }
    Amount target_balance() const
    {
        if constexpr (Arith::side_effect_free)
            return limits_.target_balance;
        else
            return progression_.arith().plus(limits_.initial_balance, limits_.goal);
    }

    Progression<Arith> progression_;
    // Held like the progression's arithmetic: small native limits by value.
    std::conditional_t<Arith::side_effect_free && sizeof(Limits<Arith>) <= 40, const Limits<Arith>,
                       const Limits<Arith> &>
        limits_;
};

} // namespace tarnix

namespace tarnix {

// What every session of one setting plays alike, played once: the steps up
// to the first draw and, for each class the first spin can bring, those up
// to the second.  A session then draws once and either ends or goes on from
// its second draw.  Only for arithmetic without side effects.
template <class Arith>
class Openings {
public:
    struct AfterFirst {
        Outcome outcome = Outcome::undecided;
        std::optional<Progression<Arith>> at_second_draw;
    };

    // Throws NeedsWiderNumbers where the native numbers cannot follow.
    Openings(const Arith &arith, const Limits<Arith> &limits)
    {
        SimulatedSession<Arith> first(arith, limits, limits.initial_balance);
        Place place;
        Script none{SpinClass::none};
        if (!play(first, none, place, before_first_, at_first_draw_))
            return;
        for (SpinClass c : {SpinClass::straight_hit, SpinClass::six_line_hit,
                            SpinClass::corner_hit, SpinClass::miss}) {
            SimulatedSession<Arith> session(*at_first_draw_, limits);
            Place at_draw{Step::draw};
            Script once{c};
            AfterFirst &after = after_first_[static_cast<unsigned>(c)];
            play(session, once, at_draw, after.outcome, after.at_second_draw);
        }
    }

    // Whether sessions draw at all; if not, how they all end.
    bool draws() const noexcept { return at_first_draw_.has_value(); }
    Outcome outcome_without_draw() const noexcept { return before_first_; }
    const AfterFirst &after(SpinClass first) const noexcept
    {
        return after_first_[static_cast<unsigned>(first)];
    }

private:
    // Draws the scripted class, if any, and stops the session at the draw
    // after it.
    struct Stop {};
    struct Script {
        SpinClass first;
        SpinClass next()
        {
            if (first == SpinClass::none)
                throw Stop{};
            return std::exchange(first, SpinClass::none);
        }
    };

    // True if the session came to a draw, where it is then kept.
    static bool play(SimulatedSession<Arith> &session, Script &script, Place &place,
                     Outcome &outcome, std::optional<Progression<Arith>> &at_draw)
    {
        try {
            outcome = session.play_from(script, place);
            return false;
        }
        catch (const Stop &) {
            at_draw.emplace(session.progression());
            return true;
        }
    }

    Outcome before_first_ = Outcome::undecided;
    std::optional<Progression<Arith>> at_first_draw_;
    AfterFirst after_first_[5];
};

} // namespace tarnix
