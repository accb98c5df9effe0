# Front door: `make test`, `make test-asan`, `make run ARGS="0"`, `make bench`,
# `make fuzz` (FUZZ_SECONDS per target, 60 by default), `make valgrind`,
# `make install PREFIX=DIR` (/usr/local by default), `make package` (the
# Debian packages in build-package/packages/), `make test-install`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

# The scripts/setup.sh groups the tests need: the browser the inspector's
# pages open in, the run log's checkers, the window tests' tools.
TEST_GROUPS = report logcheck window

.PHONY: setup build test test-asan run bench fuzz valgrind install package test-install clean

# Every target runs scripts/setup.sh with all the groups it needs as its
# first step, before anything is configured: what CMake and the tests look
# for is then there on a fresh machine's first run.
setup:
	@scripts/setup.sh

# The build in build/, without set-up: the targets below run theirs first.
# Warnings stop the build in the developers' and CI's targets only ($(1):
# ON or OFF, said each time, as build/ keeps what it was last given).
configure_build = cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXDRIFT_WERROR=$(1) $(CMAKE_FLAGS) && \
  cmake --build build -j $(JOBS)

build: setup
	$(call configure_build,OFF)

test:
	@scripts/setup.sh $(TEST_GROUPS)
	$(call configure_build,ON)
	cd build && ctest --output-on-failure -j $(JOBS)

# Leaks are failures: a process that ends with one reports it and exits
# with status 23. tests/lsan.supp holds the system libraries' own.
test-asan:
	@scripts/setup.sh $(TEST_GROUPS)
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXDRIFT_SANITIZE=ON -DVEXDRIFT_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Runs in the directory make was started from, where the stimulus cache
# lives. Builds only the program, and does only the set-up not yet done:
# packages once (again when setup.sh changes), cmake once for build/ (the
# build itself re-runs cmake when a CMakeLists.txt changes).
run: build/CMakeCache.txt
	cmake --build build --target vexdrift -j $(JOBS)
	./build/vexdrift $(ARGS)

build/.setup-done: scripts/setup.sh
	@scripts/setup.sh
	@mkdir -p build
	@touch $@

build/CMakeCache.txt: | build/.setup-done
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXDRIFT_WERROR=OFF $(CMAKE_FLAGS)

bench:
	@scripts/setup.sh bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXDRIFT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@if [ -d build-bench/python/vexdrift ]; then echo "== bench/python_module.py"; \
	  /usr/bin/python3 bench/python_module.py build-bench || exit 1; fi

fuzz:
	@scripts/setup.sh fuzz
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

# Each experiment synthesised and then loaded under memcheck.
valgrind:
	@scripts/setup.sh valgrind
	$(call configure_build,ON)
	scripts/valgrind.sh

# The programs, the library with its header and package files, and the
# manual pages, under PREFIX; the tests are not built. DESTDIR is honoured.
install: setup
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$(abspath $(PREFIX))" -DVEXDRIFT_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build build --target installed -j $(JOBS)
	cmake --install build

# Debian packages vexdrift and vexdrift-dev, installing under /usr, built
# hardened and without the tests.
package:
	@scripts/setup.sh package
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVEXDRIFT_TESTS=OFF -DVEXDRIFT_HARDENING=ON -DVEXDRIFT_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build build-package -j $(JOBS)
	rm -f build-package/packages/*.deb
	cd build-package && cpack -G DEB

# Installs into a scratch prefix and checks that tree, then the packages;
# the packages' set-up also brings what the check runs (lintian, man).
test-install: package
	prefix=$$(mktemp -d) && trap 'rm -rf "$$prefix"' EXIT && \
	  $(MAKE) --no-print-directory install PREFIX="$$prefix" && \
	  scripts/install_check.sh "$$prefix" --deb build-package/packages/*.deb

clean:
	rm -rf build build-asan build-bench build-fuzz build-package
