"""A recording double of the host for live sessions: the host module
`Rotelmo`, the module `Live_Graph` with its graph, and the module `time`.

All three write into one `Log`, so a test sees the whole dialogue of a
session as one list of calls, in order.  A call is logged as a tuple
`(name, *arguments)`, with a dict of keyword arguments at the end when
there are any; list arguments are logged as copies taken at the call, since
the session goes on growing its lists afterwards.  The original argument
tuples are kept beside them (`Log.raw`) for tests of identity.

The double answers from a script:

- `spins`: the numbers of the spins, in order.  While any are left, the
  table goes round its cycle: `can_I_bet` answers True, `bet_time_closed`
  answers True and `result_check` hands out the next number.  A session that
  waits for a window closing after the last scripted spin gets
  `ScriptExhausted`.
- `answers`: a dict from function name to a list of answers given one per
  call, in place of the cycle; when the list runs out, `ScriptExhausted`.
- `fail`: a dict from function name to (k, exception): the k-th call of that
  function (from 1) raises the exception, after it was logged.
"""

import datetime as _datetime


class ScriptExhausted(AssertionError):
    """The session asked for more than its test scripted."""


class Log:
    def __init__(self):
        self.calls = []
        self.raw = []

    def record(self, name, args, kwargs=None):
        entry = (name,) + tuple(list(a) if type(a) is list else a for a in args)
        if kwargs:
            entry += (dict(kwargs),)
        self.calls.append(entry)
        self.raw.append((name, args, kwargs))

    def names(self):
        return [call[0] for call in self.calls]

    def clear(self):
        self.calls.clear()
        self.raw.clear()


class Scripted:
    """Logging and failures shared by the three doubles."""

    def __init__(self, log, fail=None):
        self.log = log
        self._fail = dict(fail or {})
        self._counts = {}

    def _enter(self, name, args, kwargs=None):
        self.log.record(name, args, kwargs)
        self._counts[name] = self._counts.get(name, 0) + 1
        if name in self._fail:
            k, error = self._fail[name]
            if self._counts[name] == k:
                raise error


def one_chip_each(amount):
    return {amount: 1}


class RecordingHost(Scripted):
    """Stands in for the module `Rotelmo`."""

    ANSWERED = {"max_bets", "is_light", "can_I_bet", "bet_time_closed", "result_check",
                "find_best_combination", "format_time"}
    IGNORED = {"mute", "speak_message", "click_at_base_unit", "click_on_number",
               "click_on_six", "click_on_square", "click_at_repeat", "click_at_double",
               "save_balance", "save_data", "send_email"}

    def __init__(self, log, spins=(), *, max_bets=(1000,), light=0, chips=one_chip_each,
                 duration=lambda seconds: f"{seconds} s", answers=None, fail=None):
        super().__init__(log, fail)
        self.spins = list(spins)
        self.max_bets_answer = max_bets
        self._light = light
        self._chips = chips
        self._duration = duration
        self._answers = {name: list(a) for name, a in (answers or {}).items()}

    def __getattr__(self, name):
        if name not in self.ANSWERED | self.IGNORED:
            raise AttributeError(f"the host has no function {name!r}")

        def function(*args, **kwargs):
            self._enter(name, args, kwargs)
            if name in self._answers:
                if not self._answers[name]:
                    raise ScriptExhausted(f"no answer left for {name}")
                return self._answers[name].pop(0)
            if name in self.ANSWERED:
                return getattr(self, "_" + name)(*args)
            return None

        function.__name__ = name
        return function

    def _max_bets(self, casino, table):
        return self.max_bets_answer

    def _is_light(self, casino, table):
        self._light -= 1
        return self._light >= 0

    def _can_I_bet(self, casino, table):
        return True

    def _bet_time_closed(self, casino, table):
        if not self.spins:
            raise ScriptExhausted("the session went on past its scripted spins")
        return True

    def _result_check(self, casino, table, spin):
        if not self.spins:
            raise ScriptExhausted("no number left to read")
        return self.spins.pop(0)

    def _find_best_combination(self, casino, table, currency, amount, version):
        return self._chips(amount)

    def _format_time(self, seconds):
        return self._duration(seconds)


class RecordingGraph(Scripted):
    """The live graph window."""

    def update_graph(self, *args):
        self._enter("update_graph", args)

    def keep_alive(self):
        self._enter("keep_alive", ())

    def run(self):
        self._enter("run", ())


class GraphModule(Scripted):
    """Stands in for the module `Live_Graph`; hands out `graph`."""

    def __init__(self, log, graph=None, fail=None):
        super().__init__(log, fail)
        self.graph = graph if graph is not None else RecordingGraph(log)

    def LiveGraph(self, *args):
        self._enter("LiveGraph", args)
        return self.graph


class Clock(Scripted):
    """Stands in for the module `time`: `time()` answers from `times` (the
    last one again when they run out); `sleep` only logs."""

    def __init__(self, log, times=(1000.0, 1059.9), fail=None):
        super().__init__(log, fail)
        self._times = list(times)

    def time(self):
        self._enter("time", ())
        return self._times.pop(0) if len(self._times) > 1 else self._times[0]

    def sleep(self, seconds):
        self._enter("sleep", (seconds,))


def fixed_datetime(year, month, day):
    """A `datetime` class whose `now()` is always noon of that day."""

    class FixedDatetime(_datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(year, month, day, 12, 0, 0)

    return FixedDatetime
