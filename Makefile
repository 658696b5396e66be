# Entry points. Everything is driven through the CMake presets.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# make's "Entering/Leaving directory" lines (from the build's own make) say nothing here;
# VERBOSE=1 brings them back with the rest.
ifndef VERBOSE
MAKEFLAGS += --no-print-directory
endif
# Lets the documentation check ask a build tree what it makes (CMake's file API): put
# into each tree that `make build` configures, before it is configured.
list_made = mkdir -p build/$(1)/.cmake/api/v1/query && touch build/$(1)/.cmake/api/v1/query/codemodel-v2

.PHONY: all deps deps-tools deps-bench build tools native win64 test test-native test-win32 test-dist test-docs fuzz bench demo dist clean

all: build

# The Debian packages each task needs (tools/install-deps names them): `make tools` asks only
# for what the native patchpkg needs.
deps:
	@tools/install-deps all
deps-tools:
	@tools/install-deps tools
deps-bench:
	@tools/install-deps bench

build: deps tools
	@$(call list_made,win32)
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

# The patch author's tool, optimised, at a stable path: build/tools/patchpkg.
tools: deps-tools
	@$(call list_made,tools)
	cmake --preset tools >/dev/null
	cmake --build --preset tools -j $(JOBS) --target patchpkg

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

win64: deps
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)

test-native: native
	ctest --test-dir build/native $(CTEST_FLAGS)

test-win32: build
	ctest --test-dir build/win32 $(CTEST_FLAGS)

test-dist: deps
	tests/dist/test-dist.sh

# The demo as a user sees it (scripted, then at a desktop), the first run's commands
# without sudo, then the repository's Markdown (the check's own cases first), once the
# build and the demo have made what the README's commands name under build/ and the demo
# has printed what the README quotes.
test-docs: build
	tests/docs/test-demo $(MAKE) build/docs/make-demo.out
	tests/docs/test-demo-desktop
	tests/docs/test-install-deps $(MAKE)
	tests/docs/test-check-docs
	tools/check-docs --demo-dir build/demo --demo-output build/docs/make-demo.out
	tools/check-layers

# Every suite, each with its own summary, then one line "N passed, M failed".
test: deps
	@tools/run-tests $(MAKE) $(JOBS)

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# ROUNDS=N: rounds of each timed comparison (default 5; each round of the setup runs takes
# a few minutes).
ROUNDS ?= 5
bench: deps-bench
	ROUNDS=$(ROUNDS) tools/bench-extract
	tools/bench-append-status
	ROUNDS=$(ROUNDS) JOBS=$(JOBS) tools/bench-setup-run
	RUNS=$(ROUNDS) tools/bench-patchpkg

# Builds only what it runs; VERBOSE=1 shows every stage's output.
demo: deps
	@$(call list_made,win32)
	@JOBS=$(JOBS) tools/demo/run --build

# PATCH=<patch folder> (default: the sample patch); STRICT=1 refuses a patch with warnings
dist: deps
	PATCH="$(PATCH)" STRICT="$(STRICT)" tools/dist

clean:
	rm -rf build dist dist.new dist.old
