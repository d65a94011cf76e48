# Set-up, build, run and test in one place. Every target installs what is missing first.
BUILD ?= build
WINBUILD ?= build-windows
JOBS  ?= $(shell nproc)
FUZZ_SECONDS ?= 300

.PHONY: all deps configure build windows run test bench fuzz package clean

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
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake -DCMAKE_BUILD_TYPE=Release -DQUORVIA_WINDOW=OFF
	cmake --build $(WINBUILD) -j $(JOBS)

test: build windows
	cd $(WINBUILD) && ctest --output-on-failure -j $(JOBS)
	cmake $(BUILD) -DQUORVIA_WINDOWS_BUILD=$(abspath $(WINBUILD)) >/dev/null
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./scripts/run-benchmarks.sh $(BUILD)

fuzz: build
	./scripts/fuzz.sh $(BUILD) $(FUZZ_SECONDS)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(WINBUILD)
