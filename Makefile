# Set-up, build, run and test in one place. Every target installs what is missing first.
BUILD ?= build
WINBUILD ?= build-windows
JOBS  ?= $(shell nproc)
FUZZ_SECONDS ?= 300
# The layers below the window again, built by Clang with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, warnings as errors; `make test` runs their tests there too.
SANITIZE_BUILD ?= $(BUILD)/sanitize
CLANG_VERSION ?= 14

.PHONY: all deps configure build windows run test test-sanitize bench fuzz package clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/quorvia

# quorvia-convert.exe and the Windows tests, cross-built with MinGW-w64; the tests run under Wine.
windows: deps
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake -DCMAKE_BUILD_TYPE=Release -DQUORVIA_BUILD_WINDOW=OFF
	cmake --build $(WINBUILD) -j $(JOBS)

test: build windows
	cd $(WINBUILD) && ctest --output-on-failure -j $(JOBS)
	cmake $(BUILD) -DQUORVIA_WINDOWS_BUILD=$(abspath $(WINBUILD)) >/dev/null
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize

# Any finding aborts the process it happens in: the test fails, and so does one whose child (the
# command-line tool) aborts, where a plain exit status 1 could pass for an expected failure.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	    -DCMAKE_C_COMPILER=clang-$(CLANG_VERSION) -DCMAKE_CXX_COMPILER=clang++-$(CLANG_VERSION) \
	    -DQUORVIA_BUILD_WINDOW=OFF -DQUORVIA_BUILD_BENCH_FUZZ=OFF -DQUORVIA_WARNINGS_AS_ERRORS=ON \
	    -DQUORVIA_SANITIZE=address,undefined
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
	    ctest --output-on-failure -j $(JOBS)

bench: build
	./scripts/run-benchmarks.sh $(BUILD)

fuzz: build
	./scripts/fuzz.sh $(BUILD) $(FUZZ_SECONDS)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(WINBUILD)
