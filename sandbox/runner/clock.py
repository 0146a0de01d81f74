"""The world's clock, as every record's atMs reads it.

Milliseconds of the machine's monotonic clock (CLOCK_MONOTONIC_RAW), which is
what Wine's performance counter returns, so the stand-ins in the prefix and
the runner's own processes stamp their records on one clock. The launcher's
timers run on it too. The wall clock is no use for this: a virtual machine
that was paused is set right again in one step, and an interval across that
step was once measured 23 s too long.
"""
import time


def now_ms():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1_000_000


def from_wall_ms(wall_ms):
    """An instant that a wall-clock reader (the launch page) saw moments ago,
    on the world's clock: its age now, taken from the world's now."""
    age = max(0, time.time_ns() // 1_000_000 - wall_ms)
    return now_ms() - age
