# The README's commands. Every target installs what is missing first.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps test-deps configure build run test bench parity test-sanitize test-tsan fuzz clean

all: build

deps:
	scripts/install-deps

test-deps:
	scripts/install-deps --test

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# `make run` and `make test` share one build folder. A first `make run` configures it without
# the tests and benchmarks (their libraries come with the test dependencies only); a later
# `make test` switches them on in the same folder, so the program's objects are built once.
# Once the folder is configured, `make run` keeps its choice and builds what it holds.
run: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  $(MAKE) configure CMAKE_ARGS="-DLQ_BUILD_TESTS=OFF -DLQ_BUILD_BENCH=OFF $(CMAKE_ARGS)"; fi
	cmake --build $(BUILD) -j $(JOBS)
	scripts/run-editor $(BUILD)

WITH_TESTS = -DLQ_BUILD_TESTS=ON -DLQ_BUILD_BENCH=ON

test: test-deps
	$(MAKE) build CMAKE_ARGS="$(WITH_TESTS) $(CMAKE_ARGS)"
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: test-deps
	$(MAKE) build CMAKE_ARGS="$(WITH_TESTS) $(CMAKE_ARGS)"
	scripts/run-benchmarks $(BUILD)

test-sanitize: test-deps
	$(MAKE) build BUILD=build-asan CMAKE_ARGS="-DLQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_BUILD_BENCH=OFF"
	cd build-asan && export LSAN_OPTIONS="suppressions=$(CURDIR)/scripts/lsan.supp" && ctest --output-on-failure -j $(JOBS)

test-tsan: test-deps
	$(MAKE) build BUILD=build-tsan CMAKE_ARGS="-DLQ_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_BUILD_BENCH=OFF"
	cd build-tsan && export TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1" && \
	  ctest --output-on-failure -j $(JOBS) -R "Concurrent|BuiltOnce|Parallel" && ctest --output-on-failure -j $(JOBS) -L threads

# Native and page renders of the same edits, compared in 8-bit levels (tools/parity/cases).
parity: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target lqcore
	node tools/parity/parity.mjs --lqcore $(BUILD)/tools/lqcore/lqcore

# Longer fuzz runs than ctest's, under AddressSanitizer and UndefinedBehaviorSanitizer.
FUZZ_RUNS ?= 2000000
fuzz: test-deps
	$(MAKE) build BUILD=build-asan CMAKE_ARGS="-DLQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_BUILD_BENCH=OFF"
	scripts/run-fuzzers build-asan $(FUZZ_RUNS)

clean:
	rm -rf build build-run build-asan build-tsan
