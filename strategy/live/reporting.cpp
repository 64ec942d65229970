/*
 * Closes a live session by settling its outcome and passing the results to the host. end_session
 * drives the helpers in a fixed order: it completes the curve, replaces the session's result with
 * the outcome, then takes the duration and date, and only then saves and reports. The record and
 * the report both read the result from the shared session, so they depend on that replacement
 * having been made.
 */
#include "live/reporting.h"

#include "constants.h"
#include "live/live_constants.h"

#include <iterator>

namespace tarnix {
namespace {

// The loop ends only where one of the outcome's conditions holds; should
// none (values that compare with nothing), the result keeps the last number
// read, as a plain variable would.
Ref outcome(LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    if (const auto named = s.rules().outcome()) {
        switch (*named) {
        case LiveOutcome::won:
            return lc.won.copy();
        case LiveOutcome::lost:
            return lc.lost.copy();
        case LiveOutcome::tied:
            return lc.tied.copy();
        // Leaves the switch for the return below it, so control never falls from a named outcome
        // into the fallback.
        case LiveOutcome::table_limit:
            break;
        }
        return lc.table_limit.copy();
    }
    // An empty result means no number was ever read, so there is nothing to fall back on and the
    // error is raised before anything is saved or sent.
    if (!s.result) {
        PyErr_SetString(PyExc_UnboundLocalError,
                        "cannot access local variable 'result' where it is not associated with "
                        "a value");
        throw PythonError{};
    }
    return s.result.copy();
}

// Rotelmo.format_time(int(end − start)): whole seconds, the fraction cut off.
Ref session_duration(const LiveSession &s)
{
    Ref clock = s.global(constants().time.get());
    Ref end_time = call_method(clock.get(), constants().time.get());
    Ref format = s.host_function(live_constants().format_time.get());
    Ref elapsed = check(PyNumber_Subtract(end_time.get(), s.start_time.get()));
    // Truncates toward zero: 125.9 elapsed seconds become 125.
    Ref seconds = check(PyNumber_Long(elapsed.get()));
    return call(format.get(), seconds.get());
}

// datetime.now().date().strftime("%d/%m/%Y")
Ref formatted_date(const LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    Ref datetime = s.global(constants().datetime.get());
    Ref now = call_method(datetime.get(), lc.now.get());
    Ref today = call_method(now.get(), lc.date.get());
    return call_method(today.get(), lc.strftime.get(), lc.date_format.get());
}

// The values go by position alone, so their order is part of what the host receives.
Ref session_record(const LiveSession &s, PyObject *date, PyObject *total_time)
{
    PyObject *items[] = {date,
                         s.casino,
                         constants().strategy_name.get(),
                         s.base_unit,
                         s.initial_balance.get(),
                         s.goal.get(),
                         s.progression.balance().get(),
                         s.result.get(),
                         total_time};
    Ref record = check(PyList_New(0));
    // Each append takes its own reference, so the list stays valid after the borrowed pointers in
    // the array are gone.
    for (PyObject *item : items)
        check(PyList_Append(record.get(), item));
    return record;
}

// os.environ.get(TARNIX_REPORT_SENDER, default), read afresh for every report.
Ref report_sender(PyObject *globals)
{
    const LiveConstants &lc = live_constants();
    Ref os = import_as_module_code(globals, lc.os.get());
    Ref environ = attr(os.get(), lc.environ.get());
    return call_method(environ.get(), lc.get.get(), lc.sender_variable.get(),
                       lc.default_sender.get());
}

void send_report(const LiveSession &s, PyObject *total_time)
{
    const LiveConstants &lc = live_constants();
    Ref send = s.host_function(lc.send_email.get());
    Ref sender = report_sender(s.globals);
    PyObject *argv[] = {s.casino,
                        s.table,
                        s.to_addr,
                        s.result.get(),
                        s.currency,
                        s.base_unit,
                        s.initial_balance.get(),
                        s.progression.balance().get(),
                        s.goal.get(),
                        total_time,
                        constants().strategy_name.get(),
                        sender.get()}; // from_addr
    // The last value travels under the one keyword of `from_addr`.
    constexpr std::size_t positional = std::size(argv) - 1;
    static_assert(positional == 11, "send_email takes 11 values before from_addr");
    // The count covers positional values only: of the 12 in argv, 11 are positional and argv[11],
    // the sender, is matched to the keyword name.
    check(PyObject_Vectorcall(send.get(), argv, positional, lc.from_addr.get()));
}

} // namespace

void end_session(LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    s.append_data_point();
    if (s.graph_shown())
        s.show_curve(false);
    s.result = outcome(s);
    // Taken before the saves, so the time they need is not counted in the duration.
    Ref total_time = session_duration(s);
    Ref date = formatted_date(s);
    s.host(lc.save_balance.get(), s.spins.get());
    s.host(lc.save_balance.get(), s.balances.get());
    Ref record = session_record(s, date.get(), total_time.get());
    s.host(lc.save_data.get(), record.get());
    send_report(s, total_time.get());
    // The setting is asked again here, so its answer may differ from the one above; the graph runs
    // last, once the record and report have been handed over.
    if (s.graph_shown())
        call_method(s.graph(), lc.run.get());
}

} // namespace tarnix
