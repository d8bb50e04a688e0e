#!/usr/bin/env bash
# setup.sh - installs the Debian packages the kit needs to build, test and benchmark, when they
# are missing. Run as root on Debian 12.
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev zlib1g-dev liblz4-dev libcereal-dev libboost-serialization-dev libunwind-dev libdw-dev graphviz libxerces-c-dev)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
