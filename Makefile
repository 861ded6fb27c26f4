# Quorvane's entry points. `make run` and `make test` are all a newcomer needs.
.PHONY: setup build run test bench clean

BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu)

setup:
	@bash scripts/install-deps

build: setup
	@cmake -S . -B $(BUILD_DIR) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-app $(BUILD_DIR)

test: setup
	@bash scripts/run-tests

bench: setup
	@bash scripts/run-bench

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench web/dist
