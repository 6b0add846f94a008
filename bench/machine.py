"""A description of the machine and interpreter the figures came from."""

import os
import platform
import sys
import sysconfig
from pathlib import Path


def _first_line(path: str, prefix: str = "") -> str:
    try:
        for line in Path(path).read_text().splitlines():
            if line.startswith(prefix):
                return line.split(":", 1)[-1].strip() if prefix else line.strip()
    except OSError:
        pass
    return "unknown"


def load_average() -> list[float]:
    try:
        return [round(x, 2) for x in os.getloadavg()]
    except OSError:
        return []


def as_ranges(cpus: set[int]) -> str:
    """Processor numbers as ranges: {11, 12, 13, 14, 0} as "0,11-14"."""
    ranges: list[list[int]] = []
    for cpu in sorted(cpus):
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(f"{low}" if low == high else f"{low}-{high}" for low, high in ranges)


def where(description: dict) -> str:
    """The processor model and the processors the run was given, for a
    plot's title."""
    return f"{description['processor']}, processors {description['processors']}"


def interpreter_lock() -> bool:
    """Whether the interpreter lock is on now: on a free-threaded build, a
    module that does not declare itself safe without it turns it on."""
    return getattr(sys, "_is_gil_enabled", lambda: True)()


def describe() -> dict:
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    return {
        "processor": _first_line("/proc/cpuinfo", "model name"),
        "cores": os.cpu_count(),
        "processors": as_ranges(os.sched_getaffinity(0)),
        "kernel": platform.release(),
        "python": f"CPython {sys.version.split()[0]}" + (" free-threaded" if free_threaded else ""),
        "interpreter lock": interpreter_lock(),
        "load average at start": load_average(),
    }
