# Every target sets up what it needs: the Debian unstable root with
# CPython 3.14 (or the interpreter named by PYTHON), then builds and runs.
.PHONY: demo run test test-under-load wheel docs bench asan tsan leaks stress signals hostile binding-model failure-paths random
demo:
	tools/run.sh demo
# A program of the clone (PROGRAM, its path from the clone's top, with ARGS)
# on 3.14 and on 3.14t where the root has it, or on the one that RUN_ON
# names (3.14 or 3.14t), with the module built for each.
run:
	RUN_ON=$(RUN_ON) tools/run.sh run $(PROGRAM) $(ARGS)
test:
	tools/run.sh test
# The load check, not part of `test`: ROUNDS rounds (default 3) of its
# suites on a machine made busy; under `taskset -c 0,1` on two processors.
test-under-load:
	tools/test-under-load.sh $(ROUNDS)
wheel:
	tools/run.sh wheel
docs:
	tools/run.sh docs
bench:
	tools/run.sh bench

# The hardening checks one at a time (all of them also run in `make test`),
# named as tools/tasks.sh names them: in the Debian unstable root with its
# interpreters, or with the one that PYTHON names.
asan tsan leaks stress signals hostile binding-model failure-paths:
	tools/run.sh $@
# A seed to replay (RANDOM_SEED), the seconds of each run (RANDOM_SECONDS),
# one of release, asan, debug, free-threaded alone (RANDOM_ONLY).
random:
	tools/run.sh random $(if $(RANDOM_SEED),--seed $(RANDOM_SEED)) \
		$(if $(RANDOM_SECONDS),--seconds $(RANDOM_SECONDS)) $(if $(RANDOM_ONLY),--only $(RANDOM_ONLY))
