"""Whether a clock's exclusive access really excluded: the changes on one
clock report from inside their argument's conversion, which runs while the
change holds exclusive access. A change that finds another one inside, or a
read that ran to its end while one change stayed inside, means the access
was not exclusive."""

import threading


class ExclusiveHolds:
    def __init__(self):
        self._lock = threading.Lock()
        self._inside = 0
        self._left = 0  # changes that have left their conversion so far
        self.overlaps = 0

    def enter(self):
        with self._lock:
            self.overlaps += self._inside
            self._inside += 1

    def leave(self):
        with self._lock:
            self._inside -= 1
            self._left += 1

    def snapshot(self):
        with self._lock:
            return self._inside, self._left

    def count_read(self, before):
        """A read that succeeded: was one change inside throughout it?"""
        inside_before, left_before = before
        _, left_after = self.snapshot()
        if inside_before > 0 and left_after == left_before:
            with self._lock:
                self.overlaps += 1
