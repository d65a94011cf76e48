# Set-up, build, run and test in one place. Every target first installs what its purpose needs
# (scripts/install-deps.sh) and builds in a folder of its own below build/, configured by it
# alone: none of them changes a build that another target, or you, configured.
JOBS  ?= $(shell nproc)
FUZZ_SECONDS ?= 300
# The programs alone: no tests, benchmarks or fuzzing, whose libraries `make run` does not install.
RUN_BUILD ?= build/run
# Every test, run against the MinGW-w64 build's programs too.
TEST_BUILD ?= build/test
# quorvia-convert.exe and the Windows tests, cross-built with MinGW-w64; the tests run under Wine.
WINBUILD ?= build-windows
# The layers below the window again, built by Clang with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, warnings as errors; `make test` runs their tests there too, and
# the PNG reader's fuzz target for a minute.
SANITIZE_BUILD ?= build/sanitize
CLANG_VERSION ?= 14
# The programs and the benchmarks.
BENCH_BUILD ?= build/bench
# Where `make package` puts the Debian package.
PACKAGE_DIR ?= build

.PHONY: all deps deps-run deps-test deps-bench build run windows test test-build test-sanitize-build test-sanitize \
        bench fuzz package clean

all: build

deps:
	./scripts/install-deps.sh

deps-run deps-test deps-bench: deps-%:
	./scripts/install-deps.sh $*

build: deps-run
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DQUORVIA_BUILD_TESTS=OFF -DQUORVIA_BUILD_BENCH=OFF -DQUORVIA_BUILD_FUZZ=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)

run: build
	$(RUN_BUILD)/bin/quorvia

windows: deps-test
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake -DCMAKE_BUILD_TYPE=Release -DQUORVIA_BUILD_WINDOW=OFF
	cmake --build $(WINBUILD) -j $(JOBS)

test-build: deps-test
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUORVIA_BUILD_BENCH=OFF \
	    -DQUORVIA_WINDOWS_BUILD=$(abspath $(WINBUILD))
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: test-build windows
	cd $(WINBUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize

test-sanitize-build: deps-test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	    -DCMAKE_C_COMPILER=clang-$(CLANG_VERSION) -DCMAKE_CXX_COMPILER=clang++-$(CLANG_VERSION) \
	    -DQUORVIA_BUILD_WINDOW=OFF -DQUORVIA_BUILD_BENCH=OFF -DQUORVIA_BUILD_FUZZ=ON \
	    -DQUORVIA_WARNINGS_AS_ERRORS=ON -DQUORVIA_SANITIZE=address,undefined
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# Any finding aborts the process it happens in: the test fails, and so does one whose child (the
# command-line tool) aborts, where a plain exit status 1 could pass for an expected failure.
test-sanitize: test-sanitize-build
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
	    ctest --output-on-failure -j $(JOBS)

bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUORVIA_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./scripts/run-benchmarks.sh $(BENCH_BUILD)

# The sanitizer build's fuzz target, for FUZZ_SECONDS; its corpus stays beside it.
fuzz: test-sanitize-build
	./scripts/fuzz.sh $(SANITIZE_BUILD)/bin/png_fuzzer $(FUZZ_SECONDS)

package: build
	cpack -G DEB --config $(RUN_BUILD)/CPackConfig.cmake -B $(abspath $(PACKAGE_DIR))

clean:
	rm -rf $(RUN_BUILD) $(TEST_BUILD) $(SANITIZE_BUILD) $(BENCH_BUILD) $(WINBUILD) \
	    $(PACKAGE_DIR)/_CPack_Packages $(PACKAGE_DIR)/quorvia_*.deb
