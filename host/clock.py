"""The table's clock, shared by the virtual table and the strategy.

Time at the virtual table is virtual: it moves only when someone waits on
it, by the waited amount, so a session keeps its real-table timing (and its
real-table duration in the report) whatever the speed it is played at.  The
scale says how many real seconds one virtual second takes; 0 plays at once.
The strategy looks `time` up in its module namespace at every use, so the
host can hand it this clock in place of the standard module.
"""

import time as _real_time


class ScaledClock:
    """Has the two functions the strategy uses of `time`: time() and sleep()."""

    def __init__(self, scale=1.0, start=None):
        if scale < 0:
            raise ValueError("the time scale cannot be negative")
        self.scale = scale
        self._now = _real_time.time() if start is None else start
        self.started = self._now

    def time(self):
        return self._now

    def sleep(self, seconds):
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self._now += seconds
        if self.scale and seconds:
            _real_time.sleep(seconds * self.scale)

    def sleep_until(self, moment):
        if moment > self._now:
            self.sleep(moment - self._now)

    def elapsed(self):
        return self._now - self.started
