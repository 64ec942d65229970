// The sessions of an estimate played back to back as one automaton over the
// classes drawn.  Where a setting's sessions are short, they come to few
// pairs of a small state and a balance; each pair's step for each class is
// the automaton's (automaton.h), and a step that ends a session goes on to
// the start of the next one, noting how it ended.  A spin is then one
// look-up that depends on the one before, with no branch on where sessions
// stop: for sessions of a few spins, that branch is what the automaton's
// walk pays most for.  Two spins are taken at a time, through the steps of
// both composed beforehand.
//
// Pairs get their rows when a session first comes to them, as the
// automaton's states get their entries.  A pair whose state the automaton
// has not tabled, and any pair past the rows' limit, is where a session
// leaves the chain: it goes on in the ordinary loop from there.
#pragma once

#include "offline/automaton.h"

#include <algorithm>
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

    // `max_rows`: past as many pairs, sessions leave the chain, and the
    // chain is full.
    ChainedSessions(Automaton<Arith> &automaton, std::size_t max_rows)
        : automaton_(automaton), max_rows_(max_rows)
    {
        const Pair start{0, automaton.start_units()};
        add_row(start); // after_yes
        add_row(start); // after_other
        if (row_of(start) != first_row)
            full_ = true; // no room even for the start
    }
    ChainedSessions(const ChainedSessions &) = delete;
    ChainedSessions &operator=(const ChainedSessions &) = delete;

    // Whether a pair had no room: sessions would leave the chain ever more.
    bool full() const noexcept { return full_; }

    // Plays sessions from their start, at most `count`, adding those that
    // reach the goal to `yes`: the sessions played.  As the automaton's rows
    // do, stops after a session whose draws went beyond the numbers drawn
    // ahead, and at a session that leaves the chain: `exit` then holds where
    // that one goes on, and it is not counted.
    template <class Source>
    long walk_row(Source &spins, long count, long &yes, std::optional<Exit> &exit)
    {
        typename Automaton<Arith>::template Drawn<Source> drawn(spins);
        std::uint32_t at = first_row * pair_columns; // an offset among the pairs' entries
        if (pairs_[at] == unknown)
            compose(first_row);
        long ends = 0, yeses = 0;
        for (;;) {
            const std::uint8_t *from = drawn.from;
            // After a draw beyond those drawn ahead, only up to the end of the
            // session under way.
            const std::uint8_t *const to = drawn.drew_slowly ? from : drawn.to;
            const std::uint32_t *const pairs = pairs_.data();
            while (to - from >= 2 && ends + 2 <= count) {
                const std::uint32_t e = pairs[at + pair_code[from[0]] + class_code[from[1]]];
                if (e >= unknown) [[unlikely]]
                    break;
                from += 2;
                at = e & offset_mask;
                ends += e >> ends_shift;
                yeses += (e >> yes_shift) & count_mask;
            }
            drawn.from = from;
            if (ends == count)
                break;
            // One spin on its own: near the end of the row or of the numbers
            // drawn ahead, or where an entry is still to be found.
            const std::uint32_t row = at / pair_columns;
            if (!ready(row)) {
                exit = Exit{pairs_of_rows_[row].state, pairs_of_rows_[row].balance};
                break;
            }
            if (drawn.from == drawn.to && at < first_row * pair_columns)
                break; // a session has just ended: the next one draws afresh
            const auto c = static_cast<unsigned>(drawn.next()) - 1;
            const std::uint32_t e = singles_[row * single_columns + c];
            at = e & offset_mask;
            ends += e >> ends_shift;
            yeses += (e >> yes_shift) & count_mask;
            if (drawn.drew_slowly && (e >> ends_shift) != 0)
                break;
            if (pairs_[at] == unknown)
                compose(at / pair_columns);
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
    // Entries still to be found, and those of a pair that leaves the chain.
    static constexpr std::uint32_t unknown = 0xfffffffeU, leaves = 0xffffffffU;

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

    // The row of a pair from which the session goes on, added if new;
    // `leaves` where the session leaves the chain there.
    std::uint32_t row_of(const Pair &p)
    {
        const std::size_t mask = index_.size() - 1;
        std::size_t i = hash(p) & mask;
        for (; index_[i].row != 0; i = (i + 1) & mask)
            if (index_[i].state == p.state && index_[i].balance == p.balance)
                return index_[i].row;
        if (rows() >= max_rows_) {
            full_ = true;
            return leaves;
        }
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

    std::size_t rows() const noexcept { return pairs_of_rows_.size(); }

    void add_row(const Pair &p)
    {
        pairs_of_rows_.push_back(p);
        singles_.resize(rows() * single_columns, unknown);
        pairs_.resize(rows() * pair_columns, unknown);
    }

    // Finds the row's steps one spin at a time, if the session goes on
    // from its pair in the chain: then true.
    bool ready(std::uint32_t row)
    {
        const std::uint32_t first = singles_[row * single_columns];
        if (first != unknown)
            return first != leaves;
        const Pair p = pairs_of_rows_[row];
        // Copies: finding steps and adding rows may move them.
        const Steps k = steps(p.state);
        if (!k.tabled)
            return leave(row);
        std::array<std::uint32_t, single_columns> found{};
        for (int c = 0; c < spin_classes; ++c) {
            const Pair q{k.next[c], p.balance + k.change[c]};
            const Steps f = steps(q.state);
            if (f.tabled && !(f.go_on_from <= q.balance && q.balance < f.target_from)) {
                // Ended, with the verdict as the automaton's walk reckons it.
                const bool reached = q.balance >= f.target_from;
                found[c] = (reached ? after_yes : after_other) * pair_columns |
                           1U << ends_shift | (reached ? 1U << yes_shift : 0U);
                continue;
            }
            // Goes on, or leaves the chain at a state not tabled.
            const std::uint32_t next = row_of(q);
            if (next == leaves)
                return leave(row);
            found[c] = next * pair_columns;
        }
        std::copy(found.begin(), found.end(), &singles_[row * single_columns]);
        if (row == first_row)
            for (std::uint32_t r : {after_yes, after_other})
                std::copy(found.begin(), found.end(), &singles_[r * single_columns]);
        return true;
    }

    bool leave(std::uint32_t row)
    {
        std::fill_n(&singles_[row * single_columns], single_columns, leaves);
        std::fill_n(&pairs_[row * pair_columns], pair_columns, leaves);
        return false;
    }

    // Two spins at a time from `row`, where both steps are found; the
    // others stay unknown and are taken one at a time.
    void compose(std::uint32_t row)
    {
        if (!ready(row))
            return;
        for (int c1 = 0; c1 < spin_classes; ++c1) {
            const std::uint32_t e1 = singles_[row * single_columns + c1];
            const std::uint32_t middle = (e1 & offset_mask) / pair_columns;
            if (!ready(middle))
                continue;
            for (int c2 = 0; c2 < spin_classes; ++c2) {
                const std::uint32_t e2 = singles_[middle * single_columns + c2];
                pairs_[row * pair_columns + c1 * spin_classes + c2] =
                    (e2 & offset_mask) + (e1 & ~offset_mask) + (e2 & ~offset_mask);
            }
        }
    }

    struct Slot {
        std::uint32_t state = 0;
        Units balance = 0;
        std::uint32_t row = 0; // 0: empty (no pair has row 0)
    };

    Automaton<Arith> &automaton_;
    std::size_t max_rows_;
    bool full_ = false;
    std::vector<Steps> steps_;
    std::vector<Pair> pairs_of_rows_;
    std::vector<Slot> index_ = std::vector<Slot>(64);
    std::vector<std::uint32_t> singles_, pairs_;
};

} // namespace tarnix
