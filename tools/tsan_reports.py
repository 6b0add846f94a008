"""Reads the ThreadSanitizer logs of a run, one file per process that
reported (what log_path writes), shows every report and says whether any
of them has a frame in this project's code:

    tsan_reports.py FOLDER OURS...

OURS are this project's source folders and binaries: a frame is ours when
its source file lies under one of the folders or it is in one of the
binaries (named by file name, since ThreadSanitizer prints no folder for
them). Exit status: 0 no report, 1 a report with a frame of ours, 2 only
reports without one (the interpreter's own, or unreadable).
"""

import pathlib
import re
import sys

# "    #3 function /path/file.c:12 (binary+0x1f0)": the binary's file name.
FRAME = re.compile(r"^\s+#\d+ .*\((?P<binary>[^()\s]+)\+0x[0-9a-f]+\)")
START = re.compile(r"(WARNING|ERROR): ThreadSanitizer: (?P<kind>.*?)( \(pid=\d+\))?$")
END = "SUMMARY: ThreadSanitizer:"


def reports(text):
    """The reports in one log, each a list of lines; a log holding none that
    can be told apart counts as one, since ThreadSanitizer writes a log only
    when it has something to report."""
    found, current = [], None
    for line in text.splitlines():
        if current is None and START.search(line):
            current = []
        if current is not None:
            current.append(line)
            if line.startswith(END):
                found.append(current)
                current = None
    if current is not None:  # cut off, e.g. by a killed process
        found.append(current)
    if not found and text.strip():
        found.append(text.splitlines())
    return found


def is_ours(report, folders, binaries):
    for line in report:
        frame = FRAME.match(line)
        if frame is None:
            continue
        if pathlib.PurePath(frame["binary"]).name in binaries:
            return True
        if any(word.startswith(folder) for word in line.split() for folder in folders):
            return True
    return False


def main(folder, ours):
    folders = [str(pathlib.Path(path).resolve()) + "/" for path in ours if pathlib.Path(path).is_dir()]
    binaries = {pathlib.Path(path).name for path in ours if not pathlib.Path(path).is_dir()}
    counts = {"ours": 0, "not ours": 0}
    for log in sorted(pathlib.Path(folder).iterdir()):
        for report in reports(log.read_text(errors="replace")):
            whose = "ours" if is_ours(report, folders, binaries) else "not ours"
            counts[whose] += 1
            title = next((START.search(line)["kind"] for line in report if START.search(line)), "unrecognised output")
            where = "with a frame in this project's code" if whose == "ours" else "with no frame in this project's code"
            print(f"=== {log.name}: {title}, {where}")
            print("\n".join(report))
    total = counts["ours"] + counts["not ours"]
    if total == 0:
        return 0
    print(
        f"tsan_reports: {total} ThreadSanitizer report(s) in {folder}: {counts['ours']} with this project's code, "
        f"{counts['not ours']} wholly outside it (the interpreter's own, or unreadable)"
    )
    return 1 if counts["ours"] else 2


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
