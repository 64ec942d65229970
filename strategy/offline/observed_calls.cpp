#include "offline/observed_calls.h"

#include "api.h"
#include "offline/standard_generator.h"

#include <cstdint>

namespace tarnix {

namespace loaded {
MonitoringProbe &the_monitoring_probe = *new MonitoringProbe;
} // namespace loaded

namespace {

// sys.monitoring's tools hold the ids 0 to 5; the interpreter keeps two
// more for sys.setprofile and sys.settrace, whose functions are asked per
// thread instead (another thread's profiler does not see this one's calls).
constexpr int monitoring_tools = 6;
constexpr unsigned tools_mask = (1U << monitoring_tools) - 1;

struct Probe {
    Ref get_events, get_local_events;
    Ref tool_ids[monitoring_tools];
};

// Never destroyed: see StandardRandom.
Probe &probe = *new Probe;
MonitoringProbe &in_place = loaded::the_monitoring_probe;

bool any_events(PyObject *answer)
{
    const long events = PyLong_AsLong(answer);
    if (events == -1 && PyErr_Occurred())
        throw PythonError{};
    return events != 0;
}

bool asked_for_all_code()
{
    for (const Ref &id : probe.tool_ids)
        if (any_events(call(probe.get_events.get(), id.get()).get()))
            return true;
    return false;
}

long asked_on(const PyCodeObject *code, int tool)
{
    auto *object = const_cast<PyObject *>(reinterpret_cast<const PyObject *>(code));
    Ref answer = call(probe.get_local_events.get(), probe.tool_ids[tool].get(), object);
    const long events = PyLong_AsLong(answer.get());
    if (events == -1 && PyErr_Occurred())
        throw PythonError{};
    return events;
}

bool asked_on_standard_code()
{
    for (int i = 0; i < in_place.code_count; ++i)
        for (int tool = 0; tool < monitoring_tools; ++tool)
            if (asked_on(in_place.codes[i], tool) != 0)
                return true;
    return false;
}

// A code object's own events for `tool`, as it holds them.
long held_on(const PyCodeObject *code, int tool) noexcept
{
    const _PyCoMonitoringData *data = code->_co_monitoring;
    if (!data)
        return 0;
    long events = 0;
    for (int event = 0; event < _PY_MONITORING_LOCAL_EVENTS; ++event)
        if (data->local_monitors.tools[event] & (1U << tool))
            events |= 1L << event;
    return events;
}

bool held_on_standard_code() noexcept
{
    for (int i = 0; i < in_place.code_count; ++i) {
        const _PyCoMonitoringData *data = in_place.codes[i]->_co_monitoring;
        if (!data) [[likely]]
            continue;
        for (int event = 0; event < _PY_MONITORING_LOCAL_EVENTS; ++event)
            if (data->local_monitors.tools[event] & tools_mask)
                return true;
    }
    return false;
}

// The interpreter state's first fields, if what they hold is what the
// public functions report: its id, the next interpreter, the newest
// thread, and a version equal to that of the code now running (which the
// interpreter brings up to date before it runs any code).
const InterpreterHead *confirmed_head()
{
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    PyInterpreterState *interpreter = PyInterpreterState_Get();
    const auto *head = reinterpret_cast<const InterpreterHead *>(interpreter);
    const std::int64_t id = PyInterpreterState_GetID(interpreter);
    if (id == -1 && PyErr_Occurred())
        throw PythonError{};
    if (head->id != id || head->next != PyInterpreterState_Next(interpreter) ||
        head->threads_head != PyInterpreterState_ThreadHead(interpreter) ||
        head->initialized != 1 || head->finalizing != 0)
        return nullptr;
    PyFrameObject *frame = PyEval_GetFrame(); // borrowed
    if (!frame)
        return nullptr;
    Ref code = Ref::steal(reinterpret_cast<PyObject *>(PyFrame_GetCode(frame)));
    const auto *running = reinterpret_cast<const PyCodeObject *>(code.get());
    return running->_co_instrumentation_version == head->monitoring_version ? head : nullptr;
#else
    return nullptr;
#endif
}

// Whether the codes' own events read in place are what get_local_events
// reports, for every tool, and the fields ahead of them are where this
// build has them.
bool local_events_confirmed()
{
    for (int i = 0; i < in_place.code_count; ++i) {
        const PyCodeObject *code = in_place.codes[i];
        auto *object = const_cast<PyObject *>(reinterpret_cast<const PyObject *>(code));
        Ref qualname = attr(object, interned("co_qualname").get());
        Ref filename = attr(object, interned("co_filename").get());
        if (qualname.get() != code->co_qualname || filename.get() != code->co_filename)
            return false;
        for (int tool = 0; tool < monitoring_tools; ++tool)
            if (asked_on(code, tool) != held_on(code, tool))
                return false;
    }
    return true;
}

} // namespace

void prepare_monitoring_probe(const StandardRandom &standard)
{
    probe = Probe{};
    in_place = MonitoringProbe{};
    Ref sys = import_module("sys");
    Ref monitoring = attr(sys.get(), interned("monitoring").get());
    probe.get_events = attr(monitoring.get(), interned("get_events").get());
    probe.get_local_events = attr(monitoring.get(), interned("get_local_events").get());
    for (int id = 0; id < monitoring_tools; ++id)
        probe.tool_ids[id] = integer(id);
    static_assert(MonitoringProbe::max_codes >= StandardRandom::method_count);
    static _PyCoMonitoringData *const none = nullptr;
    for (auto &data : in_place.monitoring)
        data = &none;
    for (int i = 0; i < standard.function_count; ++i) {
        auto *code = reinterpret_cast<PyCodeObject *>(standard.functions[i].code.get());
        in_place.monitoring[in_place.code_count] = &code->_co_monitoring;
        in_place.codes[in_place.code_count++] = code;
    }
    in_place.head = confirmed_head();
    in_place.local_in_place = local_events_confirmed();
}

bool calls_observed_as_asked()
{
    bool for_all_code = false;
    if (in_place.head) {
        // Asked again only once the events set for all code may have changed.
        const std::uint64_t version = in_place.head->monitoring_version;
        if (!in_place.kept || in_place.kept_version != version) {
            in_place.kept_answer = asked_for_all_code();
            in_place.kept_version = version;
            in_place.kept = true;
        }
        for_all_code = in_place.kept_answer;
    }
    else
        for_all_code = asked_for_all_code();
    if (for_all_code)
        return true;
    return in_place.local_in_place ? held_on_standard_code() : asked_on_standard_code();
}

} // namespace tarnix
