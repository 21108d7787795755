#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and idempotent.
# apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev ca-certificates
  libgumbo-dev libicu-dev libargon2-dev uuid-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # The window's look names Inter first; Liberation gives "Times New Roman" its metrics.
  fonts-inter fonts-liberation2
  libgtest-dev libgmock-dev libssl-dev
  nodejs
)
if [ "${1:-}" = "--test" ]; then
  packages+=(xvfb xauth openbox xdotool x11-utils imagemagick webkit2gtk-driver chromium python3 wrk clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Debian's Node.js comes without npm; a Node.js that brings its own npm is kept.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing and could not be installed" >&2
  exit 1
fi
