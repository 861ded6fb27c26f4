# Quorvane's entry points. `make run` and `make test` are all a newcomer needs.
.PHONY: setup build run test bench lint install package clean

BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu)
PREFIX ?= /usr/local

setup:
	@bash scripts/install-deps

# macOS: the keychain certificate that signs Quorvane.app, e.g. a self-signed code-signing
# certificate, so that the Input Monitoring grant survives rebuilds. Unset: ad hoc (or whatever
# an earlier configure chose).
QVN_CODESIGN_IDENTITY ?=
CODESIGN_ARGS = $(if $(QVN_CODESIGN_IDENTITY),"-DQVN_CODESIGN_IDENTITY=$(QVN_CODESIGN_IDENTITY)")

build: setup
	@cmake -S . -B $(BUILD_DIR) $(CODESIGN_ARGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-app $(BUILD_DIR)

test: setup
	@bash scripts/run-tests

bench: setup
	@bash scripts/run-bench

# clang-format, clang-tidy and ESLint; `scripts/lint --fix` applies the formatting.
lint: setup
	@bash scripts/lint

# Installs the programs, desktop entry, icons, manual pages and udev rule under PREFIX (and
# DESTDIR, when set, for staging).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package, in the build directory: quorvane_<version>_<arch>.deb.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-macos web/dist
