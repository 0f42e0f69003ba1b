# Thin wrapper over CMake. `make run` and `make test` are the whole set-up on a
# fresh Debian machine: each first installs the packages it needs.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-san run test test-fast bench install uninstall package clean

all: build

deps:
	@bash scripts/install_deps.sh

build: deps
	@cmake -S . -B build -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

# A second build under AddressSanitizer and UndefinedBehaviorSanitizer, with clang
# so that the libFuzzer targets are built and run there as well.
build-san: deps
	@CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DNEB_SANITIZE=ON -DNEB_FUZZ=ON -DNEB_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-san -j $(JOBS)

run: build
	@bash scripts/demo.sh

test: build build-san
	@cd build && ctest --output-on-failure -j $(JOBS)
	@cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The normal build's tests only, for a quick loop while working.
test-fast: build
	@cd build && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/bench.sh

PREFIX ?= /usr/local

# Installs neb, nebhost and their manual pages under PREFIX (DESTDIR honoured).
# CMake's install_manifest.txt is rewritten by every install, cpack and the
# install test included, so uninstall works from a copy taken here.
install: build
	@DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)
	@cp build/install_manifest.txt build/make_install_manifest.txt

# Removes what `make install` installed (give the same DESTDIR).
uninstall:
	@DESTDIR=$(DESTDIR) bash scripts/uninstall.sh build/make_install_manifest.txt && \
	  rm -f build/make_install_manifest.txt

# A Debian package in build/package/.
package: build
	@cd build && cpack -G DEB >/dev/null && ls package/*.deb

clean:
	rm -rf build build-san
