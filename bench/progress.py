"""A single progress line on standard error, rewritten in place on a terminal."""

import sys
import time


class Progress:
    def __init__(self) -> None:
        self._live = sys.stderr.isatty()
        self._start = time.monotonic()
        self._last = ""

    def show(self, text: str, detail: str = "") -> None:
        """Shows text; the detail only on a terminal, where lines cost nothing."""
        line = f"[{time.monotonic() - self._start:6.1f} s] {text}"
        if self._live:
            sys.stderr.write("\r\033[K" + line + (f" {detail}" if detail else ""))
        elif text != self._last:
            sys.stderr.write(line + "\n")
        self._last = text
        sys.stderr.flush()

    def done(self) -> None:
        if self._live:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
