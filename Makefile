# `make run` starts tovix, `make test` builds and runs every test; both install what they need first.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run clean

setup:
	bash scripts/setup

configure: setup
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/desktop/tovix

clean:
	rm -rf build
