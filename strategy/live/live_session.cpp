// A live session at the host's table: set-up, the wait for the table, the
// live graph, and the main loop paced by the host's view of the betting
// window.
#include "live/live_session.h"

#include "constants.h"
#include "entry_points.h"
#include "live/live_constants.h"
#include "live/placement.h"
#include "live/reporting.h"

namespace tarnix {

namespace parameter = strategy_argument;

LiveSession::LiveSession(PyObject *module, PyObject *const *a)
    : globals(PyModule_GetDict(module)), // borrowed; a module always has one
      casino(a[parameter::casino]), table(a[parameter::table]), currency(a[parameter::currency]),
      base_unit(a[parameter::base_unit]), to_addr(a[parameter::to_addr]),
      version(a[parameter::version]), liveStats(a[parameter::liveStats]),
      round(lookup_global(globals, constants().round_name.get())),
      base_unit_ref(Ref::borrow(base_unit)), arith(base_unit, round.get(), object_numbers()),
      start_time(call_method(global(constants().time.get()).get(), constants().time.get())),
      initial_balance(arith.round(a[parameter::initial_balance])),
      progression(arith, arith.round(initial_balance), StakeKeeping::rounded)
{
    rules().hold_first_stake();
    max_loss = arith.round(a[parameter::max_loss]);
    goal = arith.round(a[parameter::goal]);
    spins = check(PyList_New(0));
    balances = check(PyList_New(0));
    Ref max_bets = table_call(live_constants().max_bets.get());
    max_straight_up = check(PyObject_GetItem(max_bets.get(), constants().zero.get()));
}

Ref LiveSession::global(PyObject *name) const { return lookup_global(globals, name); }

Ref LiveSession::host_function(PyObject *name) const
{
    Ref host_module = global(constants().Rotelmo.get());
    return attr(host_module.get(), name);
}

void LiveSession::pause(PyObject *seconds) const
{
    Ref clock = global(constants().time.get());
    call_method(clock.get(), live_constants().sleep.get(), seconds);
}

bool LiveSession::graph_shown() const { return truth(liveStats); }

PyObject *LiveSession::graph() const
{
    if (!live_graph) {
        PyErr_SetString(PyExc_UnboundLocalError,
                        "cannot access local variable 'live_graph' where it is not associated "
                        "with a value");
        throw PythonError{};
    }
    return live_graph.get();
}

void LiveSession::append_data_point()
{
    Ref spins_read = integer(spin - 1);
    check(PyList_Append(spins.get(), spins_read.get()));
    check(PyList_Append(balances.get(), progression.balance().get()));
}

void LiveSession::show_curve(bool bet_open)
{
    const LiveConstants &lc = live_constants();
    Ref update = attr(graph(), lc.update_graph.get());
    Ref stake = bet_open ? arith.round(progression.level_stake()) : constants().zero.copy();
    call(update.get(), constants().strategy_name.get(), spins.get(), balances.get(), stake.get());
    call_method(graph(), lc.keep_alive.get());
}

namespace {

// Mute the table and speak the message once, in the first round; then only
// ask again until the table is ready.
void wait_for_table(const LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    bool mute_called = false, message_told = false;
    while (truth(s.table_call(lc.is_light.get()).get())) {
        // The host's functions may be C callables, which never look at
        // signals: Ctrl-C is seen here, as the interpreter's own loops see it.
        check(PyErr_CheckSignals());
        if (!mute_called) {
            s.table_call(lc.mute.get());
            mute_called = true;
        }
        if (!message_told) {
            s.host(lc.speak_message.get());
            s.pause(lc.message_pause.get());
            s.host(lc.speak_message.get());
            message_told = true;
        }
    }
}

Ref list_of(PyObject *item)
{
    Ref list = check(PyList_New(0));
    check(PyList_Append(list.get(), item));
    return list;
}

// The graph starts at spin 0 on the starting balance, with fresh lists: the
// session's own are still empty.
void open_live_graph(LiveSession &s)
{
    if (!s.graph_shown())
        return;
    const Constants &c = constants();
    const LiveConstants &lc = live_constants();
    Ref graphs = s.global(c.Live_Graph.get());
    Ref make_graph = attr(graphs.get(), lc.LiveGraph.get());
    s.live_graph = call(make_graph.get(), lc.window_title.get(), c.strategy_name.get(),
                        lc.icon_path.get(), s.initial_balance.get());
    Ref update = attr(s.graph(), lc.update_graph.get());
    Ref spins = list_of(c.zero.get());
    Ref balances = list_of(s.initial_balance.get());
    call(update.get(), c.strategy_name.get(), spins.get(), balances.get(), c.zero.get());
    call_method(s.graph(), lc.keep_alive.get());
}

void record_data_point(LiveSession &s)
{
    s.append_data_point();
    if (s.graph_shown())
        s.show_curve(true);
}

void read_spin(LiveSession &s)
{
    ++s.spin;
    s.result = s.table_call(live_constants().result_check.get(), live_constants().result_spin.get());
    SpinClass spin_class = classify_object(s.result.get());
    s.progression.apply_result(spin_class);
    if (spin_class == SpinClass::miss)
        s.permission_to_repeat = false; // the next level-1 stake goes down chip by chip
}

void run_main_loop(LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    while (s.rules().goes_on()) {
        check(PyErr_CheckSignals()); // as in the wait for the table
        if (truth(s.table_call(lc.can_I_bet.get()).get())) {
            record_data_point(s);
            if (!place_bets(s))
                return;
        }
        if (truth(s.table_call(lc.bet_time_closed.get()).get())) {
            s.pause(lc.closed_window_pause.get());
            if (truth(s.table_call(lc.can_I_bet.get()).get()))
                read_spin(s);
        }
    }
}

} // namespace

Ref play_live_session(PyObject *module, PyObject *const *arguments)
{
    LiveSession session(module, arguments);
    wait_for_table(session);
    open_live_graph(session);
    run_main_loop(session);
    end_session(session);
    return new_ref(Py_None);
}

} // namespace tarnix
