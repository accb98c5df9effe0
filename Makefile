# Front door: `make test`, `make test-asan`, `make run ARGS="0"`, `make bench`,
# `make fuzz` (FUZZ_SECONDS per target, 60 by default), `make valgrind`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60

.PHONY: setup build test test-asan run bench fuzz valgrind clean

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	@scripts/setup.sh logcheck
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	@scripts/setup.sh logcheck
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXDRIFT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Runs in the directory make was started from, where the stimulus cache lives.
run: build
	./build/vexdrift $(ARGS)

bench:
	@scripts/setup.sh bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXDRIFT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do echo "== $$b"; $$b || exit 1; done

fuzz:
	@scripts/setup.sh fuzz
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

# Each experiment synthesised and then loaded under memcheck.
valgrind: build
	@scripts/setup.sh valgrind
	scripts/valgrind.sh

clean:
	rm -rf build build-asan build-bench build-fuzz
