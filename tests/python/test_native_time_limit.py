"""The native tests stop a test that hangs after their time limit and name
it, so that a hang fails the test command instead of stopping it. Runs where
the build folder holds the native tests."""

import os
import subprocess

import pytest

from module_location import BUILD

NATIVE_TESTS = BUILD / "tempolith_native_tests" if BUILD is not None else None


@pytest.mark.skipif(NATIVE_TESTS is None or not NATIVE_TESTS.exists(), reason="no native tests in this build folder")
def test_a_hanging_native_test_is_stopped_and_named():
    done = subprocess.run(
        [str(NATIVE_TESTS), "--gtest_also_run_disabled_tests", "--gtest_filter=TimeLimit.DISABLED_Hangs"],
        capture_output=True,
        text=True,
        env={**os.environ, "TEMPOLITH_TEST_TIME_LIMIT": "1"},
        timeout=60,
    )
    assert done.returncode == 1
    assert done.stderr.endswith("tempolith_native_tests: TimeLimit.DISABLED_Hangs still runs after 1 s: stopped\n")
