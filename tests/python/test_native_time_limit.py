"""CTest stops a native test that hangs after its time limit, names it and
fails, so that a hang fails the test command instead of stopping it; every
native test has that limit. Runs where the build folder holds the native
tests and ctest is at hand."""

import json
import os
import shutil
import subprocess

import pytest

from module_location import BUILD

CTEST = shutil.which("ctest")

# A build may have CTest tests, the Python suite among them, and no native
# ones.
pytestmark = pytest.mark.skipif(
    BUILD is None or CTEST is None or not (BUILD / "tempolith_native_tests").exists(),
    reason="no native tests in this build folder, or no ctest",
)


def ctest(*arguments, **environment):
    return subprocess.run(
        [CTEST, "--test-dir", str(BUILD), *arguments],
        capture_output=True,
        text=True,
        env={**os.environ, **environment},
        timeout=300,
    )


def test_a_hanging_native_test_is_stopped_and_named():
    done = ctest("--label-regex", "^time-limit-check$", "--output-on-failure", TEMPOLITH_NATIVE_TEST_HANG="1")
    assert done.returncode != 0
    assert "TimeLimit.HangsWhenAsked" in done.stdout
    assert "***Timeout" in done.stdout
    assert "The following tests FAILED" in done.stdout


def test_without_the_request_the_time_limit_check_is_skipped():
    done = ctest("--label-regex", "^time-limit-check$")
    assert done.returncode == 0, done.stdout
    assert "Skipped" in done.stdout


def test_every_native_test_has_a_time_limit():
    listing = json.loads(ctest("--show-only=json-v1").stdout)
    limits = {
        test["name"]: next((p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"), None)
        for test in listing["tests"]
    }
    assert len(limits) > 1
    assert all(limit and limit > 0 for limit in limits.values()), limits
