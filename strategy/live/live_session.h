// The state of one live session, shared by its set-up and main loop, the
// placement and the end.  It lives in the one call of Tarnix_Strategy and
// holds the host's objects only for that call.
#pragma once

#include "api.h"
#include "arith/object_arith.h"
#include "rules/live_rules.h"
#include "rules/progression.h"
#include "rules/table_maximum.h"

namespace tarnix {

// The rounded settings as the live rules read them; the loss floor and the
// target are formed at each use.
struct LiveLimits {
    const Ref &initial_balance, &goal, &max_loss;
};

struct LiveSession {
    using Rules = LiveRules<ObjectArith, LiveLimits, TableMaximum>;

    // Sets the session up: the clock, the rounded settings, the first
    // stake, an empty curve and the table's maximum.  `arguments` are
    // Tarnix_Strategy's, borrowed, in parameter order.
    LiveSession(PyObject *module, PyObject *const *arguments);
    LiveSession(const LiveSession &) = delete;
    LiveSession &operator=(const LiveSession &) = delete;

    // The members are declared in the order the set-up fills them.
    PyObject *const globals; // the module namespace
    PyObject *const casino, *const table, *const currency, *const base_unit;
    PyObject *const to_addr, *const version, *const liveStats;
    const Ref round; // the `round` the module saw when the session began
    const Ref base_unit_ref;
    const ObjectArith arith;
    Ref start_time;
    Ref initial_balance; // rounded, as are goal and max_loss
    Progression<ObjectArith> progression;
    Ref max_loss, goal;
    bool permission_to_repeat = false;
    long spin = 1;
    Ref spins, balances; // the balance curve
    Ref max_straight_up;
    Ref live_graph; // made only when the graph is shown
    Ref result;     // the latest number read; at the end, the outcome
    const LiveLimits limits{initial_balance, goal, max_loss};
    const TableMaximum table_maximum{arith, base_unit_ref, max_straight_up};

    // The live rules (the continue test, the stake check and the outcome)
    // applied to this session.
    Rules rules() { return Rules(progression, limits, table_maximum); }

    // Looks a name up in the module namespace as it stands now.
    Ref global(PyObject *name) const;
    // Looks Rotelmo.<name> up now, as the module's code does at each use.
    Ref host_function(PyObject *name) const;

    template <class... Args>
    Ref host(PyObject *name, Args... args) const
    {
        Ref function = host_function(name);
        return call(function.get(), args...);
    }

    // Every table call passes casino and table first.
    template <class... Args>
    Ref table_call(PyObject *name, Args... args) const
    {
        return host(name, casino, table, args...);
    }

    void pause(PyObject *seconds) const; // time.sleep(seconds)

    // liveStats is asked at every use, as an `if` would.
    bool graph_shown() const;
    PyObject *graph() const; // borrowed; UnboundLocalError if never made

    void append_data_point(); // (spin − 1, balance)
    // update_graph with the session's own lists, then keep_alive; the stake
    // shown is the rounded level stake, or 0 once no bet is open.
    void show_curve(bool bet_open);
};

} // namespace tarnix
