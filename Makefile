# Two entry points: `make run` (set up, build, run the main job on bundled data)
# and `make test` (set up, build, run every test). Both work on a fresh Debian 12.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
JOBS      ?= $(shell nproc)
# A sanitized compile of the larger units takes up to ~3.5 GB, and so can a
# sanitized test process: the sanitizer builds run no more jobs than the
# available memory holds at that size (at most JOBS, at least one).
# Worked out once, so the build and its tests run the same number.
ifeq ($(origin SAN_JOBS),undefined)
SAN_JOBS := $(shell awk -v most=$(JOBS) '/^MemAvailable:/ { j = int($$2 / 3500000); if (j < 1) j = 1; if (j > most) j = most; print j }' /proc/meminfo)
endif
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test run asan tsan fuzz bench check-builds build-time clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run-samples $(BUILD_DIR)

asan: bootstrap
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLOR_SANITIZE=ON -DQUENLOR_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j $(SAN_JOBS)
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(SAN_JOBS)

# ThreadSanitizer over the whole suite: the parallel seam and the engine's
# loops on it, the composite store, the concurrent fetches and everything
# else that shares state between threads. RACE_PROBE=ON adds a deliberately
# racy test, which must then be reported.
RACE_PROBE ?= OFF
tsan: bootstrap
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLOR_TSAN=ON -DQUENLOR_BENCHMARKS=OFF -DQUENLOR_RACE_PROBE=$(RACE_PROBE) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(SAN_JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(SAN_JOBS)

# Every libFuzzer target, built with clang in its own folder. The normal
# build does not need clang (apt-get install clang), and no CI check
# configures this build: run it after changing a reader a fuzz target covers
# or a source file a fuzz target lists.
FUZZ_DIR ?= build-fuzz
fuzz: bootstrap
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang: apt-get install clang" >&2; exit 1; }
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLOR_FUZZERS=ON -DQUENLOR_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

bench: build
	@for b in $(BUILD_DIR)/bench/*/bench_* $(BUILD_DIR)/bench/*/*/bench_* $(BUILD_DIR)/bench/*/*_bench; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2; done; true

# The unity build is the default; this keeps the plain one-file-at-a-time build
# (no precompiled headers) compiling and passing too, so a file that leans on
# what another file of its batch included, or on a name another file of its
# batch declared, is caught.
PLAIN_DIR ?= build-plain
check-builds: build
	@cmake -S . -B $(PLAIN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLOR_UNITY=OFF -DQUENLOR_PCH=OFF >/dev/null
	@cmake --build $(PLAIN_DIR) -j $(JOBS)
	@cd $(PLAIN_DIR) && ctest --output-on-failure -j $(JOBS)

# Clean-build wall and CPU time at CI's two jobs, with the costliest targets.
build-time: bootstrap
	@scripts/build-time -j 2

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(PLAIN_DIR) $(FUZZ_DIR)
