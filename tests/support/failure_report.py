"""The report that native code writes to standard error when it fails, and
the failure that sleep(nan) reports."""

import re

DURATION_FAILURE = "cannot convert float seconds to Duration: value is either too big or NaN"
REPORT = re.compile(r"thread '(?P<thread>[^']+)' failed at (?P<file>[^\n]+):(?P<line>\d+):\n(?P<message>[^\n]*)\n")
