# Set-up, build, run and test in one place. Every target installs what is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)
FUZZ_SECONDS ?= 300

.PHONY: all deps configure build run test bench fuzz package clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/quorvia

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./scripts/run-benchmarks.sh $(BUILD)

fuzz: build
	./scripts/fuzz.sh $(BUILD) $(FUZZ_SECONDS)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
