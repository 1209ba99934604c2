# Wrapper around CMake: `make demo` fits the bundled example, `make test`
# builds everything and runs every test.
BUILD ?= build
SANITIZE ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DFIT_SANITIZE=$(SANITIZE) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd examples && ../$(BUILD)/bin/curvefit plateau

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build-bench -DFIT_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	bash bench/run.sh build-bench

clean:
	rm -rf $(BUILD) build-sanitize build-bench build-tsan build-fuzz
