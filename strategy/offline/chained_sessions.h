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

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnix {

// An entry of the chain, packed in 32 bits so that a spin is one load (see
// the design note, README.md): the offset among the pairs' entries of the
// row it goes to, and how many sessions ended and reached the goal on the
// way.
class ChainEntry {
public:
    static constexpr int yes_shift = 24, ends_shift = 28;
    static constexpr std::uint32_t offset_bound = 1U << yes_shift;
    static constexpr std::uint32_t most_spins = 2;

    constexpr ChainEntry() noexcept = default;
    static constexpr ChainEntry unknown() noexcept { return ChainEntry{~0U}; }
    // To the row at `offset`, ending no session.
    static constexpr ChainEntry to(std::uint32_t offset) noexcept { return ChainEntry{offset}; }
    // To the row at `offset`, ending one session, which reached the goal or not.
    static constexpr ChainEntry ending(std::uint32_t offset, bool reached) noexcept
    {
        return ChainEntry{offset | 1U << ends_shift | (reached ? 1U << yes_shift : 0U)};
    }
    // Two spins in one: to where the second goes, with what both ended.
    // The counts are added field by field in one addition: none can carry.
    static constexpr ChainEntry then(ChainEntry first, ChainEntry second) noexcept
    {
        return ChainEntry{second.offset() + (first.bits_ & ~offset_mask) +
                          (second.bits_ & ~offset_mask)};
    }

    // As stored: the chain keeps plain words, which fill and grow as such.
    static constexpr ChainEntry from_bits(std::uint32_t bits) noexcept { return ChainEntry{bits}; }
    constexpr std::uint32_t bits() const noexcept { return bits_; }

    constexpr bool known() const noexcept { return bits_ != ~0U; }
    constexpr std::uint32_t offset() const noexcept { return bits_ & offset_mask; }
    constexpr std::uint32_t ends() const noexcept { return bits_ >> ends_shift; }
    constexpr std::uint32_t yeses() const noexcept { return (bits_ >> yes_shift) & count_mask; }

private:
    static constexpr std::uint32_t offset_mask = offset_bound - 1, count_mask = 15;
    // Each count of two spins fits its field, below the field above it; the
    // unknown entry's count of ends is one no entry has.
    static_assert(most_spins <= count_mask && count_mask == (1U << (ends_shift - yes_shift)) - 1);
    static_assert(most_spins < (~0U >> ends_shift));

    explicit constexpr ChainEntry(std::uint32_t bits) noexcept : bits_(bits) {}
    std::uint32_t bits_ = 0;
};

template <TabledArith Arith>
class ChainedSessions {
public:
    using Units = std::int64_t;
    using Position = typename Automaton<Arith>::Position;

    // Of at most `max_rows` rows (and no more than the entries can point
    // to); `usable()` says whether sessions can start in it (the automaton
    // has tabled the start).
    ChainedSessions(Automaton<Arith> &automaton, std::size_t max_rows)
        : automaton_(automaton), max_rows_(std::min(max_rows, most_rows))
    {
        const Position start{0, automaton.start_units()};
        add_row(start); // after_yes
        add_row(start); // after_other
        usable_ = automaton.tabled(0) && automaton.goes_on(start) && row_of(start) == first_row;
    }
    ChainedSessions(const ChainedSessions &) = delete;
    ChainedSessions &operator=(const ChainedSessions &) = delete;

    bool usable() const noexcept { return usable_; }
    std::size_t rows() const noexcept { return positions_of_rows_.size(); }

    // Plays sessions from their start, at most `count`, adding those that
    // reach the goal to `yes`: the sessions played.  As the automaton's rows
    // do, stops after a session whose draws went beyond the numbers drawn
    // ahead, and at a session that leaves the automaton's tables: `exit` then
    // holds where that one goes on, and it is not counted.
    template <class Source>
    long walk_row(Source &spins, long count, long &yes, std::optional<Position> &exit)
    {
        typename Automaton<Arith>::template SpinsAhead<Source> ahead(spins);
        std::uint32_t at = offset_of(first_row);
        long ends = 0, yeses = 0;
        // The last spin taken on its own, if the one before it was too: the
        // two make the entry of a pair of spins.
        std::uint32_t last_at = no_row, last_column = 0;
        ChainEntry last_entry;
        for (bool done = false; !done;) {
            const std::uint8_t *from = ahead.from;
            // After a draw beyond those drawn ahead, only up to the end of the
            // session under way.
            const std::uint8_t *const to = ahead.drew_slowly ? from : ahead.to;
            const std::uint32_t *const pairs = pairs_.data();
            while (to - from >= 2 && ends + 2 <= count) {
                const auto e =
                    ChainEntry::from_bits(pairs[at + pair_code[from[0]] + class_code[from[1]]]);
                if (!e.known()) [[unlikely]]
                    break;
                from += 2;
                at = e.offset();
                ends += e.ends();
                yeses += e.yeses();
                last_at = no_row;
            }
            ahead.from = from;
            // Two spins on their own (near the end of the row or of the
            // numbers drawn ahead, or where their pair's entry is not yet
            // known, which they then make).
            for (int single = 0; single < 2 && !done; ++single) {
                // A session that has just ended lets the next one draw afresh.
                if (ends == count ||
                    (ahead.from == ahead.to && session_just_ended(at) && ends > 0)) {
                    done = true;
                    break;
                }
                const std::uint32_t row = at / pair_columns;
                const auto column = static_cast<std::uint32_t>(ahead.next()) - 1;
                auto e = ChainEntry::from_bits(singles_[row * single_columns + column]);
                if (!e.known()) {
                    const auto found = find(row, column);
                    if (!found.entry) {
                        // On the automaton from there: the session ends
                        // there, or leaves its tables.
                        Position left{};
                        const auto outcome = automaton_.walk_on(ahead, found.exit, left);
                        if (!outcome) {
                            exit = left;
                            done = true;
                            break;
                        }
                        ++ends;
                        yeses += *outcome == Outcome::yes;
                        at = offset_of(first_row);
                        last_at = no_row;
                        done = ahead.drew_slowly;
                        continue;
                    }
                    e = *found.entry;
                }
                if (last_at != no_row)
                    pairs_[last_at + last_column * spin_classes + column] =
                        ChainEntry::then(last_entry, e).bits();
                last_at = at;
                last_column = column;
                last_entry = e;
                at = e.offset();
                ends += e.ends();
                yeses += e.yeses();
                done = ahead.drew_slowly && e.ends() != 0;
            }
        }
        ahead.done();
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
    static constexpr std::uint32_t no_row = ~0U;
    // As many rows as entries can point to.
    static constexpr std::size_t most_rows = ChainEntry::offset_bound / pair_columns;
    static_assert(first_row < most_rows);

    static constexpr std::uint32_t offset_of(std::uint32_t row) noexcept
    {
        return row * pair_columns;
    }
    // At the start of a session after another has ended in this row.
    static constexpr bool session_just_ended(std::uint32_t at) noexcept
    {
        return at < offset_of(first_row);
    }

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

    // The entry of a spin of `column` from `row`, stored, or where the
    // session goes on without the chain.
    struct Found {
        std::optional<ChainEntry> entry;
        Position exit;
    };
    Found find(std::uint32_t row, std::uint32_t column)
    {
        // A row's state is tabled, and the session goes on from it.
        const Position q = automaton_.after(positions_of_rows_[row], column);
        const bool tabled = automaton_.tabled(q.state);
        ChainEntry entry;
        if (tabled && !automaton_.goes_on(q)) {
            // Ended, with the verdict as the automaton's walk reckons it.
            const bool reached = q.balance >= automaton_.target_from(q.state);
            entry = ChainEntry::ending(offset_of(reached ? after_yes : after_other), reached);
        }
        else {
            const std::uint32_t next = tabled ? row_of(q) : no_row;
            if (next == no_row)
                return {std::nullopt, q};
            entry = ChainEntry::to(offset_of(next));
        }
        singles_[row * single_columns + column] = entry.bits();
        if (row == first_row)
            for (std::uint32_t r : {after_yes, after_other})
                singles_[r * single_columns + column] = entry.bits();
        return {entry, {}};
    }

    // The row of a pair, made if new and there is room; else no_row.
    std::uint32_t row_of(const Position &p)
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

    static std::size_t hash(const Position &p) noexcept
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

    void add_row(const Position &p)
    {
        positions_of_rows_.push_back(p);
        singles_.resize(rows() * single_columns, ChainEntry::unknown().bits());
        pairs_.resize(rows() * pair_columns, ChainEntry::unknown().bits());
    }

    struct Slot {
        std::uint32_t state = 0;
        Units balance = 0;
        std::uint32_t row = 0; // 0: empty (no pair is found at row 0)
    };

    Automaton<Arith> &automaton_;
    std::size_t max_rows_;
    bool usable_ = false;
    std::vector<Position> positions_of_rows_;
    std::vector<Slot> index_ = std::vector<Slot>(64);
    std::vector<std::uint32_t> singles_, pairs_; // ChainEntry's bits
};

} // namespace tarnix
