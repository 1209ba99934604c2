# Wrapper around CMake: `make demo` fits the bundled example and draws it in
# examples/plateau.svg, `make test` builds everything and runs every test,
# `make package` builds the Debian package.
BUILD ?= build
SANITIZE ?= OFF
# A sanitizer build is RelWithDebInfo, so that its reports name lines.
BUILD_TYPE ?= $(if $(filter ON,$(SANITIZE)),RelWithDebInfo,Release)
# WERROR=OFF lets a newer compiler's new warnings through locally; CI keeps it on.
WERROR ?= ON
# make test needs the tests' packages (GoogleTest, Python 3) and stops when
# one is missing; make demo and make build leave the tests out without them.
REQUIRE_TESTS ?= OFF
# More options for the configure step, such as -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test bench package package-check clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DFIT_SANITIZE=$(SANITIZE) \
	  -DFIT_WERROR=$(WERROR) -DFIT_REQUIRE_TESTS=$(REQUIRE_TESTS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd examples && $(abspath $(BUILD))/bin/curvefit plateau --plot plateau.svg

test: REQUIRE_TESTS = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Debian package in $(BUILD)/, and its check (lintian, then the programs
# run from a dpkg -x root).
package: build
	cd $(BUILD) && cpack -G DEB

package-check: package
	bash .ci/package_check.sh $(BUILD)

# build-bench-libm: bootfit with the library's logl, whose calls count the
# logarithms that the default build forms in place.
bench:
	cmake -S . -B build-bench -DFIT_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	cmake -S . -B build-bench-libm -DFIT_INLINE_LOG=OFF -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-bench-libm -j $(JOBS) --target bootfit
	LIBM_BUILD=build-bench-libm bash bench/run.sh build-bench

clean:
	rm -rf $(BUILD) build-sanitize build-bench build-bench-libm build-tsan build-fuzz
