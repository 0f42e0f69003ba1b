# Thin wrapper over CMake. `make run` and `make test` are the whole set-up on a
# fresh Debian machine: each first installs the packages it needs.
JOBS ?= $(shell nproc)
# How many tests ctest runs at once: most wait on ptys, processes and timers,
# not on the CPU, so twice the cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=

# What make run builds: the two programs and what they link, nothing else.
RUN_TARGETS := neb nebhost
# What make install and make package put in place besides: the pages, copyright, changelog.
INSTALL_TARGETS := $(RUN_TARGETS) man_pages doc_files

CONFIGURE = cmake -S . -B build -G Ninja $(CMAKE_FLAGS) >/dev/null

.PHONY: all deps build programs build-san run test test-fast test-san bench install uninstall package clean

all: programs

# Everything the tests and benchmarks need.
deps:
	@bash scripts/install_deps.sh all

# The two programs, their manual pages and documentation, from the build packages alone.
programs:
	@bash scripts/install_deps.sh build
	@$(CONFIGURE)
	@cmake --build build -j $(JOBS) --target $(INSTALL_TARGETS)

# Everything: programs, tests, benchmarks.
build: deps
	@$(CONFIGURE)
	@$(BUILD_NICE) cmake --build build -j $(JOBS)

# A second build under AddressSanitizer and UndefinedBehaviorSanitizer, with clang
# so that the libFuzzer targets are built and run there as well.
build-san: deps
	@CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DNEB_SANITIZE=ON -DNEB_FUZZ=ON -DNEB_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@$(BUILD_NICE) cmake --build build-san -j $(JOBS)

run:
	@bash scripts/install_deps.sh build
	@$(CONFIGURE)
	@cmake --build build -j $(JOBS) --target $(RUN_TARGETS)
	@bash scripts/demo.sh

# Both builds' tests. The two passes run side by side, each starting its tests
# as soon as its own build is done: the tests mostly wait on ptys, processes and
# timers, so the other build fills the cores they leave. Each step's output is
# printed whole when the step ends (make -O); both passes run to their end (-k),
# and make test fails when either fails. The builds run at a lower priority
# than the tests, so that one pass's real-time tests keep their pace while the
# other pass compiles.
test:
	@$(MAKE) --no-print-directory -k -j2 --output-sync=target test-fast test-san JOBS=$(JOBS) \
	  BUILD_NICE="nice -n 10"

# The normal build's tests only, for a quick loop while working.
test-fast: build
	@cd build && ctest --output-on-failure -j $(TEST_JOBS)

# The sanitizer build's tests: what sanitizers can find (unit, pty, e2e and
# fuzz), not the release checks a second time.
test-san: build-san
	@cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  ctest --output-on-failure -j $(TEST_JOBS) -LE release

bench: build
	@bash scripts/bench.sh

PREFIX ?= /usr/local

# Installs neb, nebhost, their manual pages, copyright and changelog under PREFIX
# (DESTDIR honoured), stripped, and records the install in build/install_records.
install: programs
	@DESTDIR="$(DESTDIR)" bash scripts/install.sh build "$(PREFIX)"

# Takes away an install: the one given by PREFIX and/or DESTDIR, else the only
# one recorded (with several recorded it lists them and removes nothing).
uninstall:
	@bash scripts/uninstall.sh build \
	  $(if $(filter-out file default,$(origin PREFIX)),--prefix "$(PREFIX)") \
	  $(if $(filter-out undefined,$(origin DESTDIR)),--destdir "$(DESTDIR)")

# A Debian package in build/package/.
package: programs
	@bash scripts/install_deps.sh package
	@cd build && cpack -G DEB >/dev/null && ls package/*.deb

# The builds go; the install records stay, so that make uninstall still works.
clean:
	rm -rf build-san
	@if [ -d build ]; then find build -mindepth 1 -maxdepth 1 ! -name install_records -exec rm -rf {} +; fi
