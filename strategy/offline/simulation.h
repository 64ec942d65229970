// Simulated sessions on one call's settings, in the fastest representation
// that is exactly the interpreter's arithmetic for them.
#pragma once

#include "arith/hundredths_arith.h"
#include "arith/native_arith.h"
#include "arith/object_arith.h"
#include "offline/chained_sessions.h"
#include "offline/spins.h"
#include "session/automaton.h"
#include "session/representation.h"
#include "session/simulated_session.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace tarnix {

// A table of `Arith`'s sessions where they can be tabled; elsewhere nothing.
template <class Arith, template <class> class Table>
struct TableOf {
    using type = std::nullptr_t;
};
template <TabledArith Arith, template <class> class Table>
struct TableOf<Arith, Table> {
    using type = std::unique_ptr<Table<Arith>>;
};

class Simulator {
public:
    // When an estimate's sessions go back to back: after `probe` sessions,
    // if they took `short_session` spins or fewer on average, in a chain of
    // at most `max_rows` rows.  Longer sessions come to more pairs than pay
    // for their rows, and their ends cost the automaton's walk less.
    struct ChainPolicy {
        long probe, short_session;
        std::size_t max_rows;
    };
    static constexpr ChainPolicy chain_policy{128, 8, 512};

    // `settings`: base_unit, initial_balance, goal, max_loss, borrowed; they
    // and `module` outlive the simulator.
    // `take_over`: direct draws before the mirror takes over; `thread`, if
    // given, the current thread's state for all its sessions (Spins).
    Simulator(PyObject *module, PyObject *const *settings,
              TakeOver take_over,
              const PyThreadState *thread = nullptr);

    Outcome play(); // throws PythonError

    // Plays sessions, at least one and at most `count`, adding those that
    // reach the goal to `yes`: the sessions played.  Stops after any session
    // at which interpreter code may have run.  Throws PythonError.
    long play_row(long count, long &yes);

    // Whether every session stops before its first spin, the same way and
    // with no interpreter code run: its settings leave no stake to place.
    bool draws_nothing() const noexcept;

    // Before interpreter code runs between sessions.
    void release() { spins_.release(); }

    // Counts the moments at which interpreter code may have run: at the
    // draws, and in every session on objects, whose methods may be any code.
    std::uint64_t interpreter_turns() const noexcept
    {
        return spins_.interpreter_turns() + sessions_on_objects_;
    }

private:
    // A native representation with the limits in it and the tables of its
    // sessions.
    template <class Arith>
    struct Native : OnNumbers<Arith> {
        using OnNumbers<Arith>::OnNumbers;
        using OnNumbers<Arith>::arith;
        using OnNumbers<Arith>::limits;
        // Tables or openings pay from the second session on; where the
        // numbers leave them, each session plays from its start, and widens.
        void prepare()
        {
            try {
                if constexpr (TabledArith<Arith>)
                    automaton = std::make_unique<Automaton<Arith>>(arith, limits);
                else
                    openings = std::make_unique<Openings<Arith>>(arith, limits);
            }
            catch (const NeedsWiderNumbers &) {
            }
        }

        // Sessions walk an automaton where the arithmetic allows one, and
        // else start from their common openings.
        typename TableOf<Arith, Automaton>::type automaton;
        std::unique_ptr<Openings<Arith>> openings;
        // Sessions back to back, where the automaton's first rows have shown
        // them short (see chain_policy).
        typename TableOf<Arith, ChainedSessions>::type chain;
        bool chain_tried = false;
        typename TableOf<Arith, ChainedSessions>::type chained()
        {
            chain_tried = true;
            if constexpr (TabledArith<Arith>) {
                const std::uint64_t spins = automaton->spins_walked();
                if (spins <= static_cast<std::uint64_t>(chain_policy.short_session * sessions)) {
                    auto made =
                        std::make_unique<ChainedSessions<Arith>>(*automaton, chain_policy.max_rows);
                    if (made->usable())
                        return made;
                }
            }
            return nullptr;
        }
        long sessions = 0;
    };

    template <class Arith>
    static bool stops_at_start(const Native<Arith> &native);
    template <class Arith>
    Outcome play_natively(Native<Arith> &native);
    template <class Arith>
    long play_row_natively(Native<Arith> &native, long count, long &yes);
    template <class Arith>
    Outcome play_natively_from(const Native<Arith> &native, Progression<Arith> progression,
                               Place place);
    Outcome play_on_objects();

    PyObject *const *settings_;
    PyObject *globals_; // the module's namespace, borrowed
    Ref round_;
    Representation<Native> representation_;
    Spins spins_;
    std::uint64_t sessions_on_objects_ = 0;
    // Found out at the first question: a single session does not ask.
    mutable std::optional<bool> draws_nothing_;
};

Ref outcome_object(Outcome outcome);

} // namespace tarnix
