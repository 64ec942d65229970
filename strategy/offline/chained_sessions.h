// The sessions of an estimate played back to back as one automaton over the
// classes drawn.  Where a setting's sessions are short, they come to few
// pairs of a small state and a balance; each pair's step for each class is
// the automaton's (automaton.h), and a step that ends a session goes on to
// the start of the next one, noting how it ended.  A spin is then one
// look-up that depends on the one before, with no branch on where sessions
// stop: for sessions of a few spins, that branch is what the automaton's
// walk pays most for.  Two spins at a time, where a walk has already taken
// those two one at a time.
//
// Entries are found as sessions first take them, rows made as sessions first
// come to their pairs, up to a limit.  A session that comes to a pair with no
// row goes on on the automaton from there, and where the automaton has not
// tabled a state, in the ordinary loop.
#pragma once

#include "session/automaton.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnix {

template <TabledArith Arith>
class ChainedSessions {
public:
    using Units = std::int64_t;
    using Exit = typename Automaton<Arith>::Exit;

    // Of at most `max_rows` rows; `usable()` says whether sessions can start
    // in it (the automaton has tabled the start).
    ChainedSessions(Automaton<Arith> &automaton, std::size_t max_rows)
        : automaton_(automaton), max_rows_(max_rows)
    {
        const Pair start{0, automaton.start_units()};
        add_row(start); // after_yes
        add_row(start); // after_other
        usable_ = steps(0).goes_on(start.balance) && row_of(start) == first_row;
    }
    ChainedSessions(const ChainedSessions &) = delete;
    ChainedSessions &operator=(const ChainedSessions &) = delete;

    bool usable() const noexcept { return usable_; }
    std::size_t rows() const noexcept { return pairs_of_rows_.size(); }

    // Plays sessions from their start, at most `count`, adding those that
    // reach the goal to `yes`: the sessions played.  As the automaton's rows
    // do, stops after a session whose draws went beyond the numbers drawn
    // ahead, and at a session that leaves the automaton's tables: `exit` then
    // holds where that one goes on, and it is not counted.
    template <class Source>
    long walk_row(Source &spins, long count, long &yes, std::optional<Exit> &exit)
    {
        typename Automaton<Arith>::template Drawn<Source> drawn(spins);
        std::uint32_t at = first_row * pair_columns; // an offset among the pairs' entries
        long ends = 0, yeses = 0;
        // The last spin taken on its own, if the one before it was too: the
        // two make the entry of a pair of spins.
        std::uint32_t last_at = no_row, last_column = 0, last_entry = 0;
        for (bool done = false; !done;) {
            const std::uint8_t *from = drawn.from;
            // After a draw beyond those drawn ahead, only up to the end of the
            // session under way.
            const std::uint8_t *const to = drawn.drew_slowly ? from : drawn.to;
            const std::uint32_t *const pairs = pairs_.data();
            while (to - from >= 2 && ends + 2 <= count) {
                const std::uint32_t e = pairs[at + pair_code[from[0]] + class_code[from[1]]];
                if (e == unknown) [[unlikely]]
                    break;
                from += 2;
                at = e & offset_mask;
                ends += e >> ends_shift;
                yeses += (e >> yes_shift) & count_mask;
                last_at = no_row;
            }
            drawn.from = from;
            // Two spins on their own (near the end of the row or of the
            // numbers drawn ahead, or where their pair's entry is not yet
            // known, which they then make).
            for (int single = 0; single < 2 && !done; ++single) {
                if (ends == count ||
                    (drawn.from == drawn.to && at < first_row * pair_columns && ends > 0)) {
                    done = true; // a session has just ended: the next one draws afresh
                    break;
                }
                const std::uint32_t row = at / pair_columns;
                const auto column = static_cast<std::uint32_t>(drawn.next()) - 1;
                std::uint32_t e = singles_[row * single_columns + column];
                if (e == unknown) {
                    const auto found = find(row, column);
                    if (!found.entry) {
                        // On the automaton from there: the session ends
                        // there, or leaves its tables.
                        Exit left{};
                        const auto outcome = automaton_.walk_on(drawn, found.exit, left);
                        if (!outcome) {
                            exit = left;
                            done = true;
                            break;
                        }
                        ++ends;
                        yeses += *outcome == Outcome::yes;
                        at = first_row * pair_columns;
                        last_at = no_row;
                        done = drawn.drew_slowly;
                        continue;
                    }
                    e = *found.entry;
                }
                if (last_at != no_row)
                    pairs_[last_at + last_column * spin_classes + column] =
                        (e & offset_mask) + (last_entry & ~offset_mask) + (e & ~offset_mask);
                last_at = at;
                last_column = column;
                last_entry = e;
                at = e & offset_mask;
                ends += e >> ends_shift;
                yeses += (e >> yes_shift) & count_mask;
                done = drawn.drew_slowly && (e >> ends_shift) != 0;
            }
        }
        drawn.done();
        yes += yeses;
        return ends;
    }

private:
    // Row 0 is the start after a session that reached the goal, row 1 after
    // one that ended otherwise, row 2 the start of the first: alike but for
    // what entering them says.
    static constexpr std::uint32_t after_yes = 0, after_other = 1, first_row = 2;
    static constexpr int single_columns = spin_classes;
    static constexpr int pair_columns = spin_classes * spin_classes;
    // An entry: the offset of the row it goes to among the pairs' entries,
    // and how many sessions ended and reached the goal on the way.
    static constexpr int yes_shift = 24, ends_shift = 28;
    static constexpr std::uint32_t offset_mask = (1U << yes_shift) - 1, count_mask = 15;
    static constexpr std::uint32_t unknown = 0xffffffffU, no_row = 0xffffffffU;

    // A number's class as a column, and as the first of two.
    static constexpr auto class_code = [] {
        std::array<std::uint8_t, roulette_numbers> code{};
        for (int n = 0; n < roulette_numbers; ++n)
            code[n] = static_cast<std::uint8_t>(static_cast<unsigned>(number_classes[n]) - 1);
        return code;
    }();
    static constexpr auto pair_code = [] {
        std::array<std::uint8_t, roulette_numbers> code{};
        for (int n = 0; n < roulette_numbers; ++n)
            code[n] = static_cast<std::uint8_t>(class_code[n] * spin_classes);
        return code;
    }();

    struct Pair {
        std::uint32_t state;
        Units balance;
    };

    // What the chain reads of an automaton state.
    struct Steps {
        bool known = false, tabled = false;
        Units go_on_from = 0, target_from = 0;
        std::array<Units, spin_classes> change{};
        std::array<std::uint32_t, spin_classes> next{};
        bool goes_on(Units b) const noexcept { return tabled && go_on_from <= b && b < target_from; }
    };
    const Steps &steps(std::uint32_t s)
    {
        if (s >= steps_.size())
            steps_.resize(s + 1);
        Steps &k = steps_[s];
        if (!k.known) {
            const auto e = automaton_.entry(s);
            k = {true, e.tabled, e.go_on_from, e.target_from, e.change, e.next};
        }
        return k;
    }

    // The entry of a spin of `column` from `row`, stored, or where the
    // session goes on without the chain.
    struct Found {
        std::optional<std::uint32_t> entry;
        Exit exit;
    };
    Found find(std::uint32_t row, std::uint32_t column)
    {
        const Pair p = pairs_of_rows_[row];
        const Steps &k = steps(p.state);
        const Pair q{k.next[column], p.balance + k.change[column]};
        const Steps &f = steps(q.state);
        std::uint32_t entry;
        if (f.tabled && !f.goes_on(q.balance)) {
            // Ended, with the verdict as the automaton's walk reckons it.
            const bool reached = q.balance >= f.target_from;
            entry = (reached ? after_yes : after_other) * pair_columns | 1U << ends_shift |
                    (reached ? 1U << yes_shift : 0U);
        }
        else {
            const std::uint32_t next = f.tabled ? row_of(q) : no_row;
            if (next == no_row)
                return {std::nullopt, Exit{q.state, q.balance}};
            entry = next * pair_columns;
        }
        singles_[row * single_columns + column] = entry;
        if (row == first_row)
            for (std::uint32_t r : {after_yes, after_other})
                singles_[r * single_columns + column] = entry;
        return {entry, {}};
    }

    // The row of a pair, made if new and there is room; else no_row.
    std::uint32_t row_of(const Pair &p)
    {
        const std::size_t mask = index_.size() - 1;
        std::size_t i = hash(p) & mask;
        for (; index_[i].row != 0; i = (i + 1) & mask)
            if (index_[i].state == p.state && index_[i].balance == p.balance)
                return index_[i].row;
        if (rows() >= max_rows_)
            return no_row;
        const auto row = static_cast<std::uint32_t>(rows());
        index_[i] = {p.state, p.balance, row};
        add_row(p);
        if (2 * rows() > index_.size())
            grow_index();
        return row;
    }

    static std::size_t hash(const Pair &p) noexcept
    {
        const std::uint64_t k = static_cast<std::uint64_t>(p.balance) * 0x9e3779b97f4a7c15ULL ^
                                p.state * 0xc2b2ae3d27d4eb4fULL;
        return static_cast<std::size_t>(k ^ (k >> 29));
    }

    void grow_index()
    {
        std::vector<Slot> old(index_.size() * 2);
        old.swap(index_);
        const std::size_t mask = index_.size() - 1;
        for (const Slot &s : old)
            if (s.row != 0) {
                std::size_t i = hash({s.state, s.balance}) & mask;
                while (index_[i].row != 0)
                    i = (i + 1) & mask;
                index_[i] = s;
            }
    }

    void add_row(const Pair &p)
    {
        pairs_of_rows_.push_back(p);
        singles_.resize(rows() * single_columns, unknown);
        pairs_.resize(rows() * pair_columns, unknown);
    }

    struct Slot {
        std::uint32_t state = 0;
        Units balance = 0;
        std::uint32_t row = 0; // 0: empty (no pair is found at row 0)
    };

    Automaton<Arith> &automaton_;
    std::size_t max_rows_;
    bool usable_ = false;
    std::vector<Steps> steps_;
    std::vector<Pair> pairs_of_rows_;
    std::vector<Slot> index_ = std::vector<Slot>(64);
    std::vector<std::uint32_t> singles_, pairs_;
};

} // namespace tarnix
