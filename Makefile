# The two commands of the README, and the steps they are made of. Each step
# installs what it needs first (Debian packages, as root or through sudo).

JOBS ?= $(shell nproc)

.PHONY: demo test dist test-dist deps-linux deps-tests deps-dist deps-windows deps-fuzz deps-tsan linux asan tsan win32 win-sim fuzz test-linux test-asan test-tsan test-win32 test-win-sim test-fuzz soak-long fuzz-long bench clean

demo: linux
	build/linux/bin/candrv demo

# Every configuration and the release packages, also after one fails, then
# one line that sums them all up; the status is 0 only when all passed.
test:
	@rm -f $(PRESETS:%=build/%/test-results.xml)
	@status=0; for preset in $(PRESETS); do $(MAKE) --no-print-directory test-$$preset JOBS=$(JOBS) || status=1; done; \
	  dist=passed; $(MAKE) --no-print-directory test-dist JOBS=$(JOBS) || { status=1; dist=FAILED; }; \
	  MPX_DIST=$$dist scripts/test_summary.sh $(PRESETS); exit $$status

deps-linux:
	@scripts/install-deps.sh linux

deps-tests:
	@scripts/install-deps.sh tests

deps-dist:
	@scripts/install-deps.sh dist

deps-windows:
	@scripts/install-deps.sh windows

deps-fuzz:
	@scripts/install-deps.sh fuzz

deps-tsan:
	@scripts/install-deps.sh tsan

# One build per preset: configure, then build quietly; test-PRESET runs
# its tests. The fuzz preset's tests are a short deterministic run of each
# fuzz target over its seeds; tsan builds and runs the soak alone, 64-bit,
# under the thread sanitizer.
PRESETS := linux asan tsan win32 win-sim fuzz

linux asan: deps-linux
tsan: deps-tsan
win32 win-sim: deps-windows
fuzz: deps-fuzz
# What only the tests use (tshark and the like) comes with them, not with the demo.
test-linux test-asan: deps-tests

$(PRESETS): %:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS) -- --quiet

# The Windows DLL's tests and the soak run with the jobs of their presets.
CTEST_JOBS = -j $(JOBS)
test-tsan test-win32: CTEST_JOBS =

# Each run's results also go to build/PRESET/test-results.xml, which the
# line at the end of make test sums up.
$(addprefix test-,$(PRESETS)): test-%: %
	ctest --preset $* $(CTEST_JOBS) --output-junit test-results.xml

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
fuzz-long: test-fuzz
	fuzz/long.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The programs of benchmarks/: every benchmark five times, the repetitions
# of all in a random order (so that a path and its limit meet the same load
# from other programs); the headline table takes the fastest of each. Then
# candrv serve at full load, each case once, for 10 seconds of frames
# (python-can listens in one).
bench: linux deps-tests
	build/linux/bin/mpx_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 \
	  --benchmark_enable_random_interleaving=true
	build/linux/bin/mpx_serve_bench

# The release packages in build/dist (cmake/package.cmake): the win32 zip,
# which takes its candrv.exe and simulated-driver DLL from the win-sim build,
# and the Debian packages of the Linux build, whose Depends dpkg-shlibdeps
# computes (dpkg-dev comes with lintian, among the tests' packages).
# test-dist runs lintian on the Debian packages, unpacks them and the zip,
# and builds and runs an example against each.
dist: linux win32 win-sim deps-dist
	rm -rf build/dist
	cpack --config build/win32/CPackConfig.cmake -B build/dist >/dev/null
	cpack --config build/linux/CPackConfig.cmake -B build/dist >/dev/null
	rm -rf build/dist/_CPack_Packages
	@ls build/dist/*.zip build/dist/*.deb

test-dist: dist
	tests/kit/dist_test.sh build/dist

clean:
	rm -rf build
