#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need.
# Idempotent: installs only what is missing. Not root: prints the apt line instead.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake make g++ clang pkg-config
  # libraries
  juce-modules-source libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # what JUCE links or loads on Linux
  libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev libgl-dev
  # the preset box's face, compiled into the plug-in
  fonts-manrope
  # headless window tests and screenshots
  xvfb xauth imagemagick x11-utils
  # the Windows build (MinGW-w64 g++ and its zlib) and its checks under Wine (make windows, test-windows)
  mingw-w64 libz-mingw-w64-dev wine wine64
  # fast decoding of the window's large images
  libdeflate-dev
  # real hosts for the host tests, and the LV2 description's validator
  jalv jackd2 jack-tools ardour lv2-dev sordi
  # sanitizer and fuzzer runtimes
  libclang-rt-14-dev
  # tools: model training, circuit check, demo sheet, test audio
  python3 python3-numpy python3-scipy python3-matplotlib python3-torch libopenblas0-openmp
  python3-pil ngspice fluidsynth fluid-soundfont-gm
  # tools: the artwork generator's label faces
  fonts-dejavu-core fonts-dejavu-extra
)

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
