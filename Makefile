# The two commands of the README, and the steps they are made of. Each step
# installs what it needs first (Debian packages, as root or through sudo).

JOBS ?= $(shell nproc)

.PHONY: demo test deps-linux deps-windows deps-fuzz deps-tsan linux asan tsan win32 win-sim fuzz test-linux test-asan test-tsan test-win32 test-win-sim test-fuzz soak-long fuzz-long bench clean

demo: linux
	build/linux/bin/candrv demo

test: test-linux test-asan test-tsan test-win32 test-win-sim test-fuzz

deps-linux:
	@scripts/install-deps.sh linux

deps-windows:
	@scripts/install-deps.sh windows

deps-fuzz:
	@scripts/install-deps.sh fuzz

deps-tsan:
	@scripts/install-deps.sh tsan

linux: deps-linux
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) -- --quiet

asan: deps-linux
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) -- --quiet

# The soak alone, 64-bit, under the thread sanitizer.
tsan: deps-tsan
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) -- --quiet

win32: deps-windows
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS) -- --quiet

win-sim: deps-windows
	cmake --preset win-sim >/dev/null
	cmake --build --preset win-sim -j $(JOBS) -- --quiet

# The fuzz targets, and a short deterministic run of each over its seeds.
fuzz: deps-fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) -- --quiet
	ctest --preset fuzz -j $(JOBS)

test-linux: linux
	ctest --preset linux -j $(JOBS)

test-asan: asan
	ctest --preset asan -j $(JOBS)

test-tsan: tsan
	ctest --preset tsan

test-win32: win32
	ctest --preset win32

test-win-sim: win-sim
	ctest --preset win-sim -j $(JOBS)

test-fuzz: fuzz

# Long runs, by hand. The soak with SOAK_FRAMES frames per application, in
# the normal build and under the thread sanitizer:
SOAK_FRAMES ?= 50000000
soak-long: linux tsan
	MPX_SOAK_FRAMES=$(SOAK_FRAMES) build/linux/bin/test_soak
	MPX_SOAK_FRAMES=$(SOAK_FRAMES) TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/test_soak

# Every fuzz target for FUZZ_SECONDS seconds, FUZZ_JOBS at a time, growing
# its corpus in build/fuzz/corpus/<target> from the seeds; a crash is kept
# as build/fuzz/crashes/<target>/crash-*.
FUZZ_SECONDS ?= 3600
FUZZ_JOBS ?= 4
fuzz-long: fuzz
	fuzz/long.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Every benchmark five times; the headline table takes the fastest of each.
bench: linux
	build/linux/bin/mpx_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 --benchmark_display_aggregates_only=true

clean:
	rm -rf build
