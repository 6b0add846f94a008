# Every target sets up what it needs: the Debian unstable root with
# CPython 3.14 (or the interpreter named by PYTHON), then builds and runs.
.PHONY: demo test bench
demo:
	tools/run.sh demo
test:
	tools/run.sh test
bench:
	tools/run.sh bench
