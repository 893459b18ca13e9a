# The commands of the README: `make test`, `make demo` and `make models`.
BUILD_DIR ?= build
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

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

.PHONY: all deps deps-tools configure build test $(TEST_STAGES) fuzz windows models demo docs clean

all: build

# What the build and the tests need; deps-tools adds what only the tools need.
deps:
	scripts/install-deps.sh

deps-tools:
	scripts/install-deps.sh --tools

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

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

test-release: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

# The tests, then each fuzz target over its committed seeds and a fixed number of inputs from a
# fixed seed: the same commit always gives the same result (Tests/fuzz/README.md).
test-asan: deps
	cmake -S . -B $(ASAN_DIR) $(ASAN_CMAKE)
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure --parallel $(JOBS) -LE fuzz-random

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(TSAN_CMAKE)
	cmake --build $(TSAN_DIR) --parallel $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure --parallel $(JOBS)

# build-windows/Quorvex.vst3 and build-windows/Quorvex.exe, statically linked.
windows: deps
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

# The VST3 hosted, the Standalone's window and the network kernels, under Wine.
test-windows: build
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS) --target quorvex_wine_checks
	cd $(WINDOWS_DIR) && ctest --output-on-failure --parallel $(JOBS)

# Long random runs: every fuzz target on new random inputs for FUZZ_SECONDS each.
fuzz: deps
	cmake -S . -B $(ASAN_DIR) $(ASAN_CMAKE) -DQUORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure --parallel $(JOBS) -L fuzz-random

# The training tools' packages and the build; it trains nothing. Training takes hours on the CPU
# and is run step by step as Tools/training/README.md describes.
models: deps-tools build
	@echo "models: nothing was trained. The training tools' packages are installed and the build is"
	@echo "models: ready; run the training steps of Tools/training/README.md (hours on the CPU)."

demo: deps-tools build
	Tools/demo/run_demo.sh $(abspath $(BUILD_DIR))

# The README's sound examples, demo sheet and annotated window picture, written into docs/
# (Tools/demo/make_docs.sh).
docs: deps-tools configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target quorvex_render quorvex_window_picture
	Tools/demo/make_docs.sh $(abspath $(BUILD_DIR))

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(WINDOWS_DIR) out
