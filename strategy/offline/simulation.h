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
    // `settings`: base_unit, initial_balance, goal, max_loss, borrowed; they
    // and `module` outlive the simulator.
    // `take_over`: direct draws before the mirror takes over; `thread`, if
    // given, the current thread's state for all its sessions (Spins).
    Simulator(PyObject *module, PyObject *const *settings,
              TakeOver take_over,
              const PyThreadState *thread = nullptr);

    // Plays sessions, at least one and at most `count`, adding those that
    // reach the goal to `yes`: the sessions played.  Stops after any session
    // at which interpreter code may have run.  Throws PythonError.
    long play_row(long count, long &yes);

    // Whether every session stops before its first spin, the same way and
    // with no interpreter code run: its settings leave no stake to place.
    bool draws_nothing() const noexcept;

    // Hands the generator's state back: call it before interpreter code
    // runs between sessions.
    void release() { spins_.release(); }

    // Counts the moments at which interpreter code may have run: at the
    // draws, and in every session on objects, whose methods may be any code.
    std::uint64_t interpreter_turns() const noexcept
    {
        return spins_.interpreter_turns() + sessions_on_objects_;
    }

private:
    // A native representation with the limits in it and the tables of its
    // sessions, made as way_to_play says.
    template <class Arith>
    struct Native : OnNumbers<Arith> {
        using OnNumbers<Arith>::OnNumbers;
        using OnNumbers<Arith>::arith;
        using OnNumbers<Arith>::limits;
        // Where the numbers leave the tables, each session plays from its
        // start, and widens.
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

        // An automaton where the arithmetic allows one, else the openings.
        typename TableOf<Arith, Automaton>::type automaton;
        std::unique_ptr<Openings<Arith>> openings;
        typename TableOf<Arith, ChainedSessions>::type chain;
        bool chain_tried = false;
        long sessions = 0;
    };

    // When an estimate's sessions go back to back: after `probe` sessions,
    // if they took `short_session` spins or fewer on average, in a chain of
    // at most `max_rows` rows.  Longer sessions come to more pairs than pay
    // for their rows, and their ends cost the automaton's walk less.
    struct ChainPolicy {
        long probe, short_session;
        std::size_t max_rows;
    };
    static constexpr ChainPolicy chain_policy{128, 8, 512};

    enum class Way {
        ordinary_loop,  // each session from its start, by the rules' code
        openings,       // from the openings common to every session
        automaton,      // one session on the automaton
        automaton_rows, // sessions one after another on the automaton
        back_to_back,   // sessions in a chain of the automaton's steps
    };

    // How the next session of `native` is played, or the next sessions when
    // they may go in `rows`; tables are made here as they start to pay.  The
    // first session plays the ordinary loop: a direct call is too short to
    // pay for tables.  From the second on, sessions walk the automaton, or
    // start from the openings where the arithmetic allows no automaton; the
    // second alone, then in rows, back to back once the first `probe` have
    // shown them short.
    template <class Arith>
    static Way way_to_play(Native<Arith> &native, bool rows)
    {
        if (native.sessions == 0)
            return Way::ordinary_loop;
        if (native.sessions == 1) {
            native.prepare();
            rows = false;
        }
        if constexpr (TabledArith<Arith>) {
            if (!native.automaton)
                return Way::ordinary_loop;
            if (!rows)
                return Way::automaton;
            if (native.chain_tried || native.sessions < chain_policy.probe)
                return native.chain ? Way::back_to_back : Way::automaton_rows;
            native.chain_tried = true;
            const std::uint64_t spins = native.automaton->spins_walked();
            if (spins > static_cast<std::uint64_t>(chain_policy.short_session * native.sessions))
                return Way::automaton_rows;
            auto chain =
                std::make_unique<ChainedSessions<Arith>>(*native.automaton, chain_policy.max_rows);
            if (!chain->usable())
                return Way::automaton_rows;
            native.chain = std::move(chain);
            return Way::back_to_back;
        }
        else
            return native.openings ? Way::openings : Way::ordinary_loop;
    }

    template <class Arith>
    static bool stops_at_start(const Native<Arith> &native);
    template <class Arith>
    Outcome play_natively(Native<Arith> &native)
    {
        return play_natively(native, way_to_play(native, false));
    }
    template <class Arith>
    Outcome play_natively(Native<Arith> &native, Way way);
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
    // Computed when first asked, since a single session never asks.
    mutable std::optional<bool> draws_nothing_;
};

Ref outcome_object(Outcome outcome);

} // namespace tarnix
