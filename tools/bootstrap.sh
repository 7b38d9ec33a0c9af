#!/usr/bin/env bash
# Installs every Debian package Fernhop needs to build, test and run.
# Idempotent: packages already present are left alone. Uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev
  libenet-dev libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libzstd-dev
  libssl-dev openssl libsqlite3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librsvg2-bin fonts-quicksand fonts-dejavu-core
  clang-format clang-14 libclang-rt-14-dev xvfb xauth
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js and npm drive the browser test of the service's pages; a machine
# that has them already (from any source) keeps its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "bootstrap: all ${#packages[@]} packages are installed."
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "bootstrap: this machine has no apt-get; install these packages by hand: ${missing[*]}" >&2
  exit 1
fi

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    run_as_root=(sudo)
  else
    echo "bootstrap: not root and no sudo; ask an administrator to install: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "bootstrap: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${run_as_root[@]}" apt-get update -q; then
  echo "bootstrap: apt-get update failed; check the network and the package sources." >&2
  exit 1
fi
if ! "${run_as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "bootstrap: apt-get install failed for: ${missing[*]}" >&2
  exit 1
fi
echo "bootstrap: done."
