"""What the module makes once per process, made by several threads at once:
each test starts a fresh interpreter, so that its threads are the first to
import the module, to execute it (and so make the class objects and the
interned names) or to make the InternalFailure class."""

import json
import textwrap

import pytest

from children import run_python
from failure_report import DURATION_FAILURE

pytestmark = pytest.mark.threaded

THREADS = 8
PUBLIC_NAMES = ["sleepers", "sleep", "MonotonicClock", "Clock"]

# The start of every child: on_threads(work) runs work(index) on THREADS
# threads released together and returns what each returned.
ON_THREADS = f"""
import json, sys, threading

def on_threads(work):
    start = threading.Barrier({THREADS})
    results = [None] * {THREADS}
    errors = []

    def body(index):
        start.wait()
        try:
            results[index] = work(index)
        except BaseException as error:
            errors.append(repr(error))

    threads = [threading.Thread(target=body, args=(index,)) for index in range({THREADS})]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        sys.exit("\\n".join(errors))
    return results
"""


def run_child(body):
    """Runs `body` after ON_THREADS in a fresh interpreter that has not
    imported tempolith; returns what it printed as JSON, and its standard
    error."""
    done = run_python(ON_THREADS + textwrap.dedent(body))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout), done.stderr


def test_threads_importing_at_once_get_one_module_and_its_classes():
    results, _ = run_child(
        """
        def work(index):
            import tempolith
            clock = tempolith.Clock()
            clock.add(1.5)
            tempolith.sleep(0.0001)
            return [id(tempolith), id(tempolith.Clock), id(type(clock)), tempolith.__all__, clock.getLastResetTime()]

        results = on_threads(work)
        import tempolith
        print(json.dumps({
            "modules": sorted({result[0] for result in results} | {id(tempolith)}),
            "classes": sorted({result[1] for result in results} | {result[2] for result in results}),
            "names": [result[3] for result in results],
            "shifts": [result[4] for result in results],
        }))
        """
    )
    assert len(results["modules"]) == 1
    assert len(results["classes"]) == 1
    assert results["names"] == [PUBLIC_NAMES] * THREADS
    assert results["shifts"] == [1.5] * THREADS


def test_first_executions_on_many_threads_share_the_class_objects():
    # Each thread executes a module object of its own, made beforehand by the
    # module's loader, so that the first executions in the process, which
    # make the class objects and the interned names, run side by side
    # instead of one after another under the import lock.
    results, _ = run_child(
        f"""
        import importlib.util
        found = importlib.util.find_spec("tempolith")
        modules = [importlib.util.module_from_spec(found) for _ in range({THREADS})]

        def work(index):
            module = modules[index]
            found.loader.exec_module(module)
            first = [module.MonotonicClock(), module.Clock()]
            return {{
                "MonotonicClock": id(module.MonotonicClock),
                "Clock": id(module.Clock),
                "derived": module.Clock.__base__ is module.MonotonicClock,
                "instances": [type(first[0]) is module.MonotonicClock, type(first[1]) is module.Clock],
                "names": module.__all__,
                "own_sleep": module.sleep.__self__ is module,
            }}

        results = on_threads(work)
        import tempolith
        print(json.dumps({{"results": results, "imported": [id(tempolith.MonotonicClock), id(tempolith.Clock)]}}))
        """
    )
    per_thread = results["results"]
    assert len({result["MonotonicClock"] for result in per_thread}) == 1
    assert len({result["Clock"] for result in per_thread}) == 1
    # An import afterwards finds the same two classes.
    assert results["imported"] == [per_thread[0]["MonotonicClock"], per_thread[0]["Clock"]]
    for result in per_thread:
        assert result["derived"]
        assert result["instances"] == [True, True]
        assert result["names"] == PUBLIC_NAMES
        assert result["own_sleep"]


def test_first_native_failures_on_many_threads_raise_one_class():
    results, stderr = run_child(
        """
        import tempolith

        def work(index):
            try:
                tempolith.sleep(float("nan"))
            except BaseException as error:
                return [id(type(error)), type(error).__name__, [base.__name__ for base in type(error).__bases__],
                        list(error.args)]
            return None

        print(json.dumps(on_threads(work)))
        """
    )
    assert None not in results
    assert len({result[0] for result in results}) == 1
    for _, name, bases, args in results:
        assert name == "InternalFailure"
        assert bases == ["BaseException"]
        assert args == [DURATION_FAILURE]
    # Each failure was reported once.
    assert stderr.count(DURATION_FAILURE) == THREADS
