// The sessions of one setting as an automaton.  Within a spin the rules look
// at the level, the six-line counter (0 to 9, or 10 and more), the class of
// the last spin and the stake kept, never at the balance; and where the
// representation's rounded sums move every balance by the same units, the
// balance changes by an amount fixed by those alone.  So, per such small
// state: for each class of spin the next state and the change of the
// balance, in the representation's units; the least balance from which a
// session goes on; the least balance from which a session that stops is not
// lost.  A spin is then a look-up of the class, a step in the table, an
// addition and a comparison; and three spins, where the session goes on
// through them, one look-up of their classes, one step, one addition and
// one comparison (the tests before the three spins bound the balance
// before the first from both sides).
//
// Entries are found by the progression's own code, run under AlikeWatch, as
// strategy/offline/README.md describes; a state that cannot be tabled is
// left to the ordinary loop, which a session that comes to it goes on in.
// States are tabled when a session first comes to them, their triples of
// spins when it first takes a spin on its own there.
//
// Needs of `Arith` beyond the progression's: `units_bound`, `units_of`,
// `with_units`, `adds_alike`, `subtracts_alike` (see native_arith.h), and no
// side effects.
#pragma once

#include "session/simulated_session.h"
#include "session/small_states.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tarnix {

template <class Arith>
concept TabledArith = Arith::side_effect_free && requires(const Arith &a,
                                                          const typename Arith::Amount &x) {
    { Arith::units_bound } -> std::convertible_to<std::int64_t>;
    { a.units_of(x) } -> std::same_as<std::optional<std::int64_t>>;
    { a.with_units(std::int64_t{}, x) } -> std::same_as<typename Arith::Amount>;
    { a.adds_alike(x) } -> std::same_as<bool>;
    { a.subtracts_alike(x) } -> std::same_as<bool>;
};

// `Arith` itself, noting in `alike` whether every rounded sum with the
// balance moved it by units that do not depend on the balance.  In the
// progression the first term of a rounded sum is always the balance.
template <class Arith>
class AlikeWatch {
public:
    using Amount = typename Arith::Amount;
    static constexpr bool side_effect_free = true;
    static constexpr Holding holding = Holding::by_value;

    AlikeWatch(const Arith &inner, bool &alike) noexcept : inner_(&inner), alike_(&alike) {}

    Amount base_times(BaseMultiple m) const { return inner_->base_times(m); }
    Amount scaled(const Amount &x, long level) const { return inner_->scaled(x, level); }
    Amount times4(const Amount &x) const { return inner_->times4(x); }
    Amount round(const Amount &x) const { return inner_->round(x); }
    Amount copy(const Amount &x) const { return inner_->copy(x); }
    Amount rounded_plus(const Amount &balance, const Amount &x) const
    {
        *alike_ = *alike_ && inner_->adds_alike(x);
        return inner_->rounded_plus(balance, x);
    }
    Amount rounded_minus(const Amount &balance, const Amount &x) const
    {
        *alike_ = *alike_ && inner_->subtracts_alike(x);
        return inner_->rounded_minus(balance, x);
    }

private:
    const Arith *inner_;
    bool *alike_;
};

template <TabledArith Arith>
class Automaton {
public:
    using Amount = typename Arith::Amount;
    using Units = std::int64_t;

    // Where a session stands at the test before a spin: a small state and
    // the balance in the representation's units.  Where a session leaves the
    // tables, it goes on from there in the ordinary loop.
    struct Position {
        std::uint32_t state;
        Units balance;
    };

    // Throws NeedsWiderNumbers where the start cannot be tabled.
    Automaton(const Arith &arith, const Limits<Arith> &limits) : arith_(arith), limits_(limits)
    {
        Progression<Arith> start(arith, limits.initial_balance, StakeKeeping::as_computed);
        auto units = arith.units_of(start.balance());
        if (!units || arith.base_is_zero())
            throw NeedsWiderNumbers{};
        start_ = *units;
        if (start_ <= -Arith::units_bound || start_ >= Arith::units_bound)
            throw NeedsWiderNumbers{};
        guesses_.target_from = guesses_.not_lost_from = start_;
        state_of(shape_of(start));
    }

    // Plays one session from its start: its outcome, or else where it goes
    // on in the ordinary loop.
    template <class Source>
    std::optional<Outcome> walk(Source &spins, Position &exit)
    {
        SpinsAhead<Source> ahead(spins);
        auto outcome = walk(ahead, exit);
        ahead.done();
        return outcome;
    }

    // Plays sessions from their start one after another, at most `count`,
    // adding those that reach the goal to `yes`: the sessions played.  The
    // row stops after a session whose draws went beyond the numbers drawn
    // ahead (interpreter code may have run there), and at a session that
    // leaves the tables: `exit` then holds where that one goes on, and it is
    // not counted.  One call for many sessions: a short session costs little
    // more than its way in and out.
    template <class Source>
    long walk_row(Source &spins, long count, long &yes, std::optional<Position> &exit)
    {
        SpinsAhead<Source> ahead(spins);
        long played = 0;
        while (played < count) {
            Position at{};
            const auto outcome = walk(ahead, at);
            if (!outcome) {
                exit = at;
                break;
            }
            ++played;
            yes += *outcome == Outcome::yes;
            if (ahead.drew_slowly)
                break;
        }
        ahead.done();
        spins_walked_ += ahead.taken;
        return played;
    }

    // The spins of the sessions walked in rows, and where they start.
    std::uint64_t spins_walked() const noexcept { return spins_walked_; }
    Units start_units() const noexcept { return start_; }

    // The spins of a source, taken straight from the numbers it has drawn
    // ahead where it has them (kept in registers through the loop).
    template <class Source>
    struct SpinsAhead {
        Source &spins;
        const std::uint8_t *from = nullptr, *to = nullptr;
        bool drew_slowly = false;
        std::uint64_t taken = 0; // counted where the numbers drawn ahead end, not per spin
        explicit SpinsAhead(Source &s) : spins(s) { look_ahead(); }
        void look_ahead()
        {
            if constexpr (requires { spins.drawn_ahead(); }) {
                const auto ahead = spins.drawn_ahead();
                from = first_ = ahead.from;
                to = ahead.to;
            }
        }
        SpinClass next()
        {
            if (from != to) [[likely]]
                return number_classes[*from++];
            done();
            drew_slowly = true;
            ++taken;
            const SpinClass c = spins.next();
            look_ahead();
            return c;
        }
        void done()
        {
            if constexpr (requires { spins.drawn_ahead(); }) {
                spins.taken_to(from);
                taken += static_cast<std::uint64_t>(from - first_);
                first_ = from;
            }
        }

    private:
        const std::uint8_t *first_ = nullptr;
    };

    // One session from its start, drawing through `ahead`.
    template <class Source>
    std::optional<Outcome> walk(SpinsAhead<Source> &ahead, Position &exit)
    {
        return walk_on(ahead, {0, start_}, exit);
    }

    // The rest of a session from `at`, at the test before a spin, drawing
    // through `ahead`; from a state not tabled it goes on in the ordinary
    // loop at once (`exit`).
    template <class Source>
    std::optional<Outcome> walk_on(SpinsAhead<Source> &ahead, Position at, Position &exit)
    {
        Record *r = &records_[at.state];
        Units b = at.balance;
        for (;;) {
            // The test go_on_from ≤ b < go_on_from + span is one unsigned
            // comparison.  A spin's step waits on the load of the one before
            // (the next record's address), so three spins are one step, the
            // tests before each of them one range of the balance; a session
            // that stops within three spins is taken up one spin at a time.
            for (;;) {
                const std::uint8_t *from = ahead.from;
                const std::uint8_t *const to = ahead.to;
                while (to - from >= triple) {
                    const TripleStep &step = r->triples[triple_index(from)];
                    if (static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(step.from) >=
                        step.span)
                        break;
                    from += triple;
                    b += step.change;
                    r = step.to;
                }
                ahead.from = from;
                if (static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(r->go_on_from) >=
                    r->span)
                    break;
                // Sessions of a spin or two never take three at a time: a
                // state's triples are tabled once sessions come to it often.
                if (r->visits_untripled < triples_after) [[unlikely]] {
                    if (++r->visits_untripled == triples_after) {
                        table_triples(r->state);
                        continue;
                    }
                }
                const Transition &t = r->steps[static_cast<unsigned>(ahead.next()) - 1];
                b += t.change;
                r = t.to;
            }
            const std::uint32_t s = r->state;
            switch (kinds_[s]) {
            case Kind::tabled: {
                // The verdict is reckoned without a branch: which one a
                // session comes to is as hard to foresee as where it stops.
                const Verdicts &v = verdicts_[s];
                const unsigned short_of_target = b < v.target_from;
                const unsigned not_lost = b >= v.not_lost_from;
                static_assert(static_cast<unsigned>(Outcome::yes) == 0 &&
                              static_cast<unsigned>(Outcome::no) == 1 &&
                              static_cast<unsigned>(Outcome::undecided) == 2);
                return static_cast<Outcome>(short_of_target + (short_of_target & not_lost));
            }
            case Kind::pending:
                table(s);
                continue;
            case Kind::untabled:
                break;
            }
            exit = {s, b};
            return std::nullopt;
        }
    }

    // The progression at an exit, as the ordinary loop takes it up.
    Progression<Arith> progression_at(const Position &exit) const
    {
        const Shape &shape = shapes_[exit.state];
        return progression(arith_, shape, exit.balance);
    }


    // A state at the test before a spin, the balance aside (its type, int or
    // float, is kept in `balance` with zero units).
    struct Shape {
        long level;
        long count;
        SpinClass last;
        bool has_stake;
        Amount bet;
        Amount balance;
    };

    // A state's entries, tabled first if they are not yet.
    using Entry = small_states::Entry<Shape>;
    // The same, read in place by a walk of its own over the states: whether
    // a state is tabled (tabling it first if it is not yet), and of a tabled
    // one, whether a session goes on from it, where it goes on a spin of
    // class `column` + 1, and from which balance it has reached the goal.
    bool tabled(std::uint32_t s)
    {
        if (kinds_[s] == Kind::pending)
            table(s);
        return kinds_[s] == Kind::tabled;
    }
    bool goes_on(const Position &at) const noexcept
    {
        const Record &r = records_[at.state];
        return static_cast<std::uint64_t>(at.balance) - static_cast<std::uint64_t>(r.go_on_from) <
               r.span;
    }
    Position after(const Position &at, std::uint32_t column) const noexcept
    {
        const Transition &t = records_[at.state].steps[column];
        return {state_at(t), at.balance + t.change};
    }
    Units target_from(std::uint32_t s) const noexcept { return verdicts_[s].target_from; }

    Entry entry(std::uint32_t s)
    {
        if (kinds_[s] == Kind::pending)
            table(s);
        Entry e{shapes_[s],
                kinds_[s] == Kind::tabled,
                records_[s].go_on_from,
                verdicts_[s].target_from,
                verdicts_[s].not_lost_from,
                {},
                {}};
        for (int c = 0; c < spin_classes; ++c) {
            e.change[c] = records_[s].steps[c].change;
            e.next[c] = state_at(records_[s].steps[c]);
        }
        return e;
    }

private:
    static constexpr Units never = std::numeric_limits<Units>::max();
    // Past this many states, a new one is left to the ordinary loop.
    static constexpr std::size_t max_states = 1 << 14;

    enum class Kind : std::uint8_t { pending, tabled, untabled };

    struct Record;
    struct Transition {
        Units change = 0;
        Record *to = nullptr; // the next state's
    };
    // Three spins from a state: the balance's change over them all, the
    // record of the state they come to, and the balances from which the
    // session goes on through them: from ≤ balance < from + span (none,
    // where the triple is not tabled).
    struct TripleStep {
        Units change = 0;
        Record *to = nullptr;
        Units from = 0;
        std::uint64_t span = 0;
    };
    // Each spin of a triple a hit (straight-up or corner: the rules tell the
    // two apart nowhere), a six-line hit or a miss.
    static constexpr std::uint8_t triples_after = 4; // single spins from a state
    static constexpr int triple = 3, spin_kinds = 3,
                         triple_count = spin_kinds * spin_kinds * spin_kinds;
    // A session goes on from a state while go_on_from ≤ balance <
    // go_on_from + span; none does from a state not tabled.  Until the
    // state's triples are tabled, none is.
    struct Record {
        Units go_on_from = 0;
        std::uint64_t span = 0;
        std::array<TripleStep, triple_count> triples{};
        std::array<Transition, spin_classes> steps{};
        std::uint32_t state = 0;
        std::uint8_t visits_untripled = 0; // up to triples_after
    };
    // The state a step goes to; 0 where the state has none.
    static std::uint32_t state_at(const Transition &t) noexcept { return t.to ? t.to->state : 0; }

    // The records, each where it was made for as long as the automaton
    // lasts, so that steps hold their addresses.
    class Records {
    public:
        Record &operator[](std::uint32_t s) noexcept { return (*blocks_[s / block])[s % block]; }
        const Record &operator[](std::uint32_t s) const noexcept
        {
            return (*blocks_[s / block])[s % block];
        }
        void add()
        {
            if (size_ % block == 0)
                blocks_.push_back(std::make_unique<std::array<Record, block>>());
            (*this)[size_].state = size_;
            ++size_;
        }

    private:
        static constexpr std::uint32_t block = 32;
        std::vector<std::unique_ptr<std::array<Record, block>>> blocks_;
        std::uint32_t size_ = 0;
    };

    // A number's kind in a triple, and the class whose step stands for it.
    static constexpr int spin_kind(SpinClass c) noexcept
    {
        return c == SpinClass::six_line_hit ? 1 : c == SpinClass::miss ? 2 : 0;
    }
    static constexpr SpinClass kind_class[spin_kinds] = {SpinClass::corner_hit,
                                                        SpinClass::six_line_hit, SpinClass::miss};
    // The place of a triple among a record's, from its numbers' kinds, the
    // first spin's the highest digit; by tables of each spin's part.
    static constexpr auto triple_digits = [] {
        std::array<std::array<std::uint8_t, roulette_numbers>, triple> digits{};
        int weight = triple_count;
        for (auto &part : digits) {
            weight /= spin_kinds;
            for (int n = 0; n < roulette_numbers; ++n)
                part[n] = static_cast<std::uint8_t>(spin_kind(number_classes[n]) * weight);
        }
        return digits;
    }();
    static unsigned triple_index(const std::uint8_t *numbers) noexcept
    {
        static_assert(triple == 3);
        return triple_digits[0][numbers[0]] + triple_digits[1][numbers[1]] +
               triple_digits[2][numbers[2]];
    }

    // Where a session stops at a tabled state, it has reached the goal from
    // target_from on; below that it is lost below not_lost_from and
    // undecided from there on.
    struct Verdicts {
        Units target_from = never;
        Units not_lost_from = never;
    };

    using Key = small_states::Key<Amount>;

    static Key key_of(const Shape &shape)
    {
        return small_states::key_of(shape.level, shape.count, shape.last,
                                    shape.has_stake ? &shape.bet : nullptr, shape.balance);
    }

    template <class P>
    Shape shape_of(const P &p) const
    {
        return {p.level(),
                small_states::count_told_apart(p.count()),
                small_states::last_told_apart(p.last_class()),
                p.has_stake(),
                p.has_stake() ? p.bet_amount() : Amount{},
                arith_.with_units(0, p.balance())};
    }

    // The progression of a state at a balance, on `Arith` or on a watch of it.
    template <class A>
    Progression<A> progression(const A &arith, const Shape &shape, Units balance) const
    {
        Progression<A> p(arith, arith_.with_units(balance, shape.balance),
                         StakeKeeping::as_computed);
        if (shape.has_stake)
            p.fix_stake(shape.bet);
        p.restore(shape.level, shape.count, shape.last);
        return p;
    }

    SimulatedSession<Arith> session_at(const Shape &shape, Units balance) const
    {
        return SimulatedSession<Arith>(progression(arith_, shape, balance), limits_);
    }

    std::uint32_t state_of(const Shape &shape)
    {
        const Key key = key_of(shape);
        if (const auto found = shapes_.number_of(key))
            return *found;
        const bool room = shapes_.size() < max_states;
        records_.add();
        verdicts_.emplace_back();
        kinds_.push_back(room ? Kind::pending : Kind::untabled);
        return shapes_.add(shape, key);
    }

    // One spin of class `c` from `shape` at `balance`, by the progression's
    // own code: the state it comes to and the balance's change, if every
    // rounded sum moved the balance alike and the numbers stayed native.
    std::optional<std::pair<Shape, Units>> spin(const Shape &shape, Units balance,
                                                SpinClass c) const
    {
        return small_states::spun(arith_, balance, [&](bool &alike) {
            const AlikeWatch<Arith> watch(arith_, alike);
            Progression<AlikeWatch<Arith>> p = progression(watch, shape, balance);
            p.fix_stake(p.next_stake());
            p.take_stake();
            p.apply_result(c);
            return std::optional{std::pair{shape_of(p), p.balance()}};
        });
    }

    // Tables the triples of spins from state `s`, tabling the states on the
    // way first.  A triple that passes a state not tabled, or one whose kinds'
    // classes step differently, or whose sums leave the 64 bits, is left
    // untabled: a session takes it one spin at a time.
    void table_triples(std::uint32_t s)
    {
        const auto step = [](const Record &from, int kind) -> const Transition & {
            return from.steps[static_cast<int>(kind_class[kind]) - 1];
        };
        const auto kinds_alike = [](const Record &r) {
            const Transition &straight = r.steps[static_cast<int>(SpinClass::straight_hit) - 1];
            const Transition &corner = r.steps[static_cast<int>(SpinClass::corner_hit) - 1];
            return straight.change == corner.change && straight.to == corner.to;
        };
        for (int i = 0; i < triple_count; ++i) {
            // The triple's kinds, the first spin's the highest digit.
            int kinds[triple];
            for (int k = triple - 1, rest = i; k >= 0; --k, rest /= spin_kinds)
                kinds[k] = rest % spin_kinds;
            Record *at = &records_[s];
            Units change = 0, low = at->go_on_from, high = 0;
            bool tabled_triple = !__builtin_add_overflow(low, static_cast<Units>(at->span), &high);
            for (int k = 0; k < triple && tabled_triple; ++k) {
                // `at` is tabled, and a session goes on from it.
                tabled_triple = kinds_alike(*at);
                const Transition &t = step(*at, kinds[k]);
                tabled_triple = tabled_triple && !__builtin_add_overflow(change, t.change, &change);
                at = t.to;
                if (k == triple - 1 || !tabled_triple)
                    break;
                // The test before the next spin: go_on_from ≤ b + change <
                // go_on_from + span.
                Units next_low = 0, next_high = 0;
                tabled_triple = tabled(at->state) && at->span != 0 &&
                             !__builtin_sub_overflow(at->go_on_from, change, &next_low) &&
                             !__builtin_add_overflow(next_low, static_cast<Units>(at->span),
                                                     &next_high);
                low = std::max(low, next_low);
                high = std::min(high, next_high);
            }
            if (tabled_triple && low < high)
                records_[s].triples[i] = {change, at, low,
                                       static_cast<std::uint64_t>(high) -
                                           static_cast<std::uint64_t>(low)};
        }
    }

    // Tables state `s`: computed whole first, then stored.
    void table(std::uint32_t s)
    {
        const Shape shape = shapes_[s];
        Record record;
        Verdicts verdicts;
        bool tabled = true;
        try {
            constexpr Units bound = Arith::units_bound;
            // The target within the tables' range, or nothing here is tabled.
            // Sought near where the states tabled before found them: the
            // target is most often the same for all, and the stake's
            // threshold the same at one level.
            verdicts.target_from =
                small_states::least_near(-bound, bound, guesses_.target_from, [&](Units b) {
                    return !session_at(shape, b).below_target();
                });
            const Units target_from = verdicts.target_from;
            if (target_from == bound)
                throw NeedsWiderNumbers{};
            const Units go_on_from =
                small_states::least_near(-bound, target_from, guesses_.go_on_from(shape.level),
                                         [&](Units b) { return session_at(shape, b).stake_fits(); });
            if (shape.has_stake)
                verdicts.not_lost_from = small_states::least_near(
                    -bound, target_from, guesses_.not_lost_from, [&](Units b) {
                        return session_at(shape, b).verdict() != Outcome::no;
                    });
            guesses_.found(shape.level, verdicts, go_on_from, shape.has_stake);
            record.go_on_from = go_on_from;
            record.span = static_cast<std::uint64_t>(target_from - go_on_from);
            for (int c = 0; c < spin_classes && record.span != 0 && tabled; ++c) {
                const auto cls = static_cast<SpinClass>(c + 1);
                auto low = spin(shape, go_on_from, cls);
                auto high = spin(shape, target_from - 1, cls);
                if (!small_states::alike(low, high, key_of))
                    tabled = false;
                else {
                    const std::uint32_t next = state_of(low->first);
                    record.steps[c] = {low->second, &records_[next]};
                }
            }
        }
        catch (const NeedsWiderNumbers &) {
            tabled = false;
        }
        if (!tabled) {
            kinds_[s] = Kind::untabled;
            return;
        }
        record.state = s;
        records_[s] = record;
        verdicts_[s] = verdicts;
        kinds_[s] = Kind::tabled;
    }

    // Where the searches of table() start: what the last state tabled
    // found, and for the stake's threshold, the last state of its level.
    struct Guesses {
        Units target_from, not_lost_from;
        std::vector<Units> go_on_from_by_level;
        Units go_on_from(long level) const noexcept
        {
            return level >= 0 && static_cast<std::size_t>(level) < go_on_from_by_level.size()
                       ? go_on_from_by_level[static_cast<std::size_t>(level)]
                       : target_from;
        }
        void found(long level, const Verdicts &v, Units go_on, bool has_stake)
        {
            target_from = v.target_from;
            if (has_stake)
                not_lost_from = v.not_lost_from;
            if (level >= 0 && level < 64) {
                const auto l = static_cast<std::size_t>(level);
                if (go_on_from_by_level.size() <= l)
                    go_on_from_by_level.resize(l + 1, go_on);
                go_on_from_by_level[l] = go_on;
            }
        }
    };

    const Arith &arith_;
    const Limits<Arith> &limits_;
    Units start_ = 0;
    Guesses guesses_{};
    std::uint64_t spins_walked_ = 0;
    small_states::Numbered<Shape, Key> shapes_;
    Records records_;
    std::vector<Verdicts> verdicts_;
    std::vector<Kind> kinds_;
};

} // namespace tarnix
