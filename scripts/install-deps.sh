#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (make build, make test), and with
# --tools also those that only the tools need (model training, demo sheet, artwork: make models,
# make demo).
# Idempotent: installs only what is missing. Not root: prints the apt line instead.
#
#   scripts/install-deps.sh [--tools]
set -euo pipefail

# The build and every test of make test.
PACKAGES=(
  # toolchain
  cmake make ninja-build g++ clang pkg-config
  # libraries
  juce-modules-source libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # what JUCE links or loads on Linux
  libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev libgl-dev
  # the preset box's face, compiled into the plug-in
  fonts-manrope
  # headless window tests and screenshots
  xvfb xauth imagemagick x11-utils xdotool
  # the Windows build (MinGW-w64 g++ and its zlib) and its checks under Wine (make windows, test-windows)
  mingw-w64 libz-mingw-w64-dev wine wine64
  # fast decoding of the window's large images
  libdeflate-dev
  # real hosts for the host tests, and the LV2 description's validator
  jalv jackd2 jack-tools ardour lv2-dev sordi
  # sanitizer and fuzzer runtimes
  libclang-rt-14-dev
  # older x86-64 processors emulated for the network kernels' run-time choice
  qemu-user
  # test audio and levels of the host tests; the training pipeline's tests (model text export and
  # RT_LSTM against PyTorch, the circuit simulator against its small-signal response)
  python3 python3-numpy python3-scipy python3-torch
)

# Only the tools: training data and the circuit cross-check, fast training, the demo sheet, the
# artwork generator and its label faces.
TOOL_PACKAGES=(
  fluidsynth fluid-soundfont-gm ngspice libopenblas0-openmp
  python3-matplotlib
  python3-pil fonts-dejavu-core fonts-dejavu-extra
)

case "${1:-}" in
  "") ;;
  --tools) PACKAGES+=("${TOOL_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--tools]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages; run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; refresh them before the first install.
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
