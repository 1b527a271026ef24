#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. Sourced by the
# run and test scripts; safe to run on its own.
set -euo pipefail

VELMORA_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev
  juce-modules-source portaudio19-dev libsndfile1-dev
  jackd2
  libx11-dev libxtst-dev
  xvfb xauth fonts-dejavu-core fontconfig-config imagemagick openbox x11-utils
  strace
)

velmora_missing=()
for package in "${VELMORA_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    velmora_missing+=("$package")
  fi
done

if [ ${#velmora_missing[@]} -gt 0 ]; then
  echo "Installing: ${velmora_missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${velmora_missing[@]}"
fi
