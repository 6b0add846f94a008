"""A thread that counts while it holds the interpreter: its count advances
during a call that releases the interpreter, and stands still during one
that holds it. The tests use it in their own process, and children import
it from this folder (children.SUPPORT)."""

import sys
import threading
import time
from contextlib import contextmanager


@contextmanager
def counting_thread(switch_interval):
    """Runs the counting thread; yields a reader of the count. With a switch
    interval longer than the calls watched, it gets the interpreter only
    when another thread releases it, and it yields after each step so that
    the other thread gets it back promptly."""
    count = 0
    stop = threading.Event()

    def counter():
        nonlocal count
        while not stop.is_set():
            count += 1
            time.sleep(0)

    previous = sys.getswitchinterval()
    sys.setswitchinterval(switch_interval)
    thread = threading.Thread(target=counter)
    thread.start()
    try:
        yield lambda: count
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(previous)
