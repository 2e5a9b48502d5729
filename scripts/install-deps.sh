#!/usr/bin/env bash
# Installs everything Lumivox builds, links and tests with, from Debian 12's packages.
# Idempotent: packages already present are left as they are. Run as root.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git
  # libraries the engine links
  zlib1g-dev liblz4-dev libxxhash-dev libboost-dev libglm-dev libpugixml-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3-dev python3-numpy python3-pytest
  unzip xvfb xauth
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
