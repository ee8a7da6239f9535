# `make run` starts tovix, `make test` builds and runs every test; both install what they need first.
# `make fuzz` runs each fuzz target of PRESET's fuzz build (build/$(PRESET)/fuzzers) for FUZZ_SECONDS (FUZZ_PARALLEL
# at a time) and prints its figures.
PRESET ?= default
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1
# The fuzz targets' libFuzzer build (clang-19, nested in the regular one) takes the same number of jobs; only
# `make fuzz` makes it, as the tests replay the fuzz corpora through the regular build.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup configure build test run clean fuzz

setup:
	bash scripts/heartbeat bash scripts/setup $(PRESET)

configure: setup
	cmake --preset $(PRESET)

# A long compile or test says now and then that it is still at work (scripts/heartbeat), so no minute passes silent.
build: configure
	bash scripts/heartbeat cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	bash scripts/heartbeat ctest --preset $(PRESET) -j $(JOBS)

fuzz: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target fuzzers
	bash fuzz/run-all build/$(PRESET)/fuzzers $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

run: build
	./build/$(PRESET)/desktop/tovix

clean:
	rm -rf build
