# The commands of the README: `make build`, `make install`, `make test`, `make package`, `make demo`
# and `make models`.
BUILD_DIR ?= build
# Parallel compiles: the cores, but no more than the memory holds (a compile can take 1.6 GB).
ifeq ($(origin JOBS),undefined)
JOBS := $(shell n=$$(nproc); m=$$(awk '/^MemAvailable:/ { print int($$2 / 1677722) }' /proc/meminfo); \
          [ -n "$$m" ] && [ "$$m" -lt "$$n" ] && n=$$m; [ "$$n" -ge 1 ] || n=1; echo $$n)
endif
CMAKE_FLAGS ?=
# make install: where every user's hosts look (DESTDIR, when set, is put in front of it).
PREFIX ?= /usr/local

# New build folders use Ninja: on a small machine it keeps every core busy to the end of a build
# (one graph for the whole tree). A folder made earlier keeps the generator it was made with.
export CMAKE_GENERATOR ?= Ninja

# The sanitizer stages of `make test` (cmake/Sanitizers.cmake), each in its own folder: ASan + UBSan
# with clang++, which also builds the libFuzzer targets, and TSan with g++.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
# make fuzz: how long each fuzz target runs on random new inputs.
FUZZ_SECONDS ?= 60
ASAN_CMAKE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVEX_SANITIZE=address
TSAN_CMAKE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQUORVEX_SANITIZE=thread

# The Windows x64 build (MinGW-w64, cmake/Windows.cmake) and its checks under Wine, which compare
# it with the Linux Release build in BUILD_DIR.
WINDOWS_DIR ?= build-windows
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
                -DQUORVEX_LINUX_BUILD_DIR=$(abspath $(BUILD_DIR))

# The stages of `make test`, in this order; each is also a target of its own. Every stage runs even
# when an earlier one failed, and the failed ones are named at the end.
TEST_STAGES = test-release test-windows test-asan test-tsan

# What make build and make package make: the three plug-in forms and the renderer.
PRODUCTS = Quorvex_VST3 Quorvex_LV2 Quorvex_Standalone quorvex_render

.PHONY: all deps deps-test deps-windows deps-package deps-tools configure configure-tests build build-tests install uninstall \
        install-user uninstall-user package release-check test $(TEST_STAGES) fuzz windows models demo docs clean

all: build

# What building and installing the plug-in needs; the others add what the tests, the Windows build,
# the packages and the tools need.
deps:
	scripts/install-deps.sh

deps-test:
	scripts/install-deps.sh --test

deps-windows:
	scripts/install-deps.sh --windows

deps-package:
	scripts/install-deps.sh --package

deps-tools:
	scripts/install-deps.sh --tools

# A new build folder is configured here; an existing one reconfigures itself when needed (or with
# CMAKE_FLAGS given), so that `sudo make install` after `make build` leaves the build folder alone.
# Without the test libraries the tests are left out (CMakeLists.txt).
configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ] || [ -n "$(CMAKE_FLAGS)" ]; then \
	  echo "cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)"; \
	  cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); \
	fi

# The plug-in (VST3, LV2, Standalone) and quorvex-render, in $(BUILD_DIR).
build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target $(PRODUCTS)

# For every user: $(PREFIX)/lib/vst3, $(PREFIX)/lib/lv2, $(PREFIX)/bin, the desktop entry, the icon
# and the documents; a manifest of what was written, which uninstall removes (scripts/install.sh).
install: build
	scripts/install.sh install $(BUILD_DIR) --prefix $(PREFIX)

uninstall:
	scripts/install.sh uninstall --prefix $(PREFIX)

# The same into the invoking user's home (~/.vst3, ~/.lv2, ~/.local), also under sudo.
install-user: build
	scripts/install.sh install $(BUILD_DIR) --user

uninstall-user:
	scripts/install.sh uninstall --user

# out/packages/: the Debian package and the .tar.gz from the Release build, the Windows .zip from
# the Windows build (scripts/package.sh).
package: build windows deps-package
	scripts/package.sh all $(BUILD_DIR) $(WINDOWS_DIR) out/packages

# VERSION, the top entry of CHANGELOG.md and the package names agree.
release-check:
	scripts/package.sh check-version

# Everything: the Release tests, the Windows build under Wine, the same tests built with the
# sanitizers, with the fuzz targets' fixed runs in the ASan stage.
test:
	@failed=; for stage in $(TEST_STAGES); do \
	  start=$$(date +%s); \
	  $(MAKE) --no-print-directory $$stage || failed="$$failed $$stage"; \
	  echo "make test: $$stage took $$(( $$(date +%s) - start )) s"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: FAILED:$$failed"; exit 1; fi; \
	echo "make test: every stage passed"

# The Release build folder with its tests, benchmarks and tools (which the Windows checks compare
# with); configured with the tests when it was not.
configure-tests: deps-test
	@if ! grep -q '^QUORVEX_BUILD_TESTS:BOOL=ON$$' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null || [ -n "$(CMAKE_FLAGS)" ]; then \
	  echo "cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=ON $(CMAKE_FLAGS)"; \
	  cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=ON $(CMAKE_FLAGS); \
	fi

build-tests: configure-tests
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The tests in the Release build folder, the plug-in's packages among them (Tests/package).
test-release: build-tests
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

# The tests, then each fuzz target over its committed seeds and a fixed number of inputs from a
# fixed seed: the same commit always gives the same result (Tests/fuzz/README.md).
test-asan: deps-test
	cmake -S . -B $(ASAN_DIR) $(ASAN_CMAKE)
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure --parallel $(JOBS) -LE fuzz-random

test-tsan: deps-test
	cmake -S . -B $(TSAN_DIR) $(TSAN_CMAKE)
	cmake --build $(TSAN_DIR) --parallel $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure --parallel $(JOBS)

# build-windows/Quorvex.vst3 and build-windows/Quorvex.exe, statically linked.
windows: deps-windows
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

# The VST3 hosted, the Standalone's window and the network kernels, under Wine.
test-windows: build-tests
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS) --target quorvex_wine_checks
	cd $(WINDOWS_DIR) && ctest --output-on-failure --parallel $(JOBS)

# Long random runs: every fuzz target on new random inputs for FUZZ_SECONDS each.
fuzz: deps-test
	cmake -S . -B $(ASAN_DIR) $(ASAN_CMAKE) -DQUORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure --parallel $(JOBS) -L fuzz-random

# The training tools' packages and the build; it trains nothing. Training takes hours on the CPU
# and is run step by step as Tools/training/README.md describes.
models: deps-tools build
	@echo "models: nothing was trained. The training tools' packages are installed and the build is"
	@echo "models: ready; run the training steps of Tools/training/README.md (hours on the CPU)."

# Renders the demo clip through the four settings into out/demo/; installs nothing (the bundles
# stay in the build folder: make install-user or sudo make install puts them where hosts look).
demo: deps-tools build
	Tools/demo/run_demo.sh $(abspath $(BUILD_DIR))

# The README's sound examples, demo sheet and annotated window picture, written into docs/
# (Tools/demo/make_docs.sh).
docs: deps-tools configure-tests
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target quorvex_render quorvex_window_picture
	Tools/demo/make_docs.sh $(abspath $(BUILD_DIR))

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(WINDOWS_DIR) out
