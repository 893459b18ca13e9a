# The two commands of the README: `make test` and `make demo`.
BUILD_DIR ?= build
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

# The sanitizer and fuzzing stages of `make test` (cmake/Sanitizers.cmake), each in its own folder:
# ASan + UBSan and TSan with g++, libFuzzer with clang++, every fuzz target for FUZZ_SECONDS.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
SANITIZER_CMAKE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

# The Windows x64 build (MinGW-w64, cmake/Windows.cmake) and its checks under Wine, which compare
# it with the Linux Release build in BUILD_DIR.
WINDOWS_DIR ?= build-windows
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
                -DQUORVEX_LINUX_BUILD_DIR=$(abspath $(BUILD_DIR))

.PHONY: all deps configure build test test-asan test-tsan fuzz windows test-windows demo clean

all: build

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# Everything: the Release tests, the Windows build under Wine, then the same tests under the
# sanitizers, then the fuzz targets.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)
	$(MAKE) --no-print-directory test-windows
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory fuzz

test-asan: deps
	cmake -S . -B $(ASAN_DIR) $(SANITIZER_CMAKE) -DQUORVEX_SANITIZE=address
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure --parallel $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(SANITIZER_CMAKE) -DQUORVEX_SANITIZE=thread
	cmake --build $(TSAN_DIR) --parallel $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure --parallel $(JOBS)

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      -DQUORVEX_FUZZ=ON -DQUORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) --parallel $(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure --parallel $(JOBS)

# build-windows/Quorvex.vst3 and build-windows/Quorvex.exe, statically linked.
windows: deps
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

# The VST3 hosted, the Standalone's window and the network kernels, under Wine.
test-windows: build
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS) --target quorvex_wine_checks
	cd $(WINDOWS_DIR) && ctest --output-on-failure --parallel $(JOBS)

demo: build
	Tools/demo/run_demo.sh $(abspath $(BUILD_DIR))

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) out
