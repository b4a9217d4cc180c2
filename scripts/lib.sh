# Shared by scripts/run, scripts/test and scripts/bench: installs what is missing and builds.
set -euo pipefail

VORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VORA_PACKAGES=(cmake g++ ninja-build qt6-base-dev qt6-serialport-dev libqcustomplot-dev
  libqcustomplot2.1-qt6 libbenchmark-dev xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-liberation2 libxcb1-dev
  qt6-translations-l10n clang libclang-rt-14-dev openbox libmuparser-dev libqrencode-dev pkg-config
  chromium chromium-driver python3-selenium)

# Installs the Debian packages that are missing: as root directly, otherwise through sudo. Without
# either it says which packages and which command, and stops.
vora_install_missing() {
  local missing=()
  for pkg in "${VORA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || vora_cannot_install "${missing[@]}"
    sudo=(sudo)
  fi
  echo "Installing the missing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq || vora_cannot_install "${missing[@]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || vora_cannot_install "${missing[@]}"
}

vora_cannot_install() {
  local command="apt-get install --no-install-recommends $*"
  if [ "$(id -u)" -eq 0 ]; then
    echo "The missing Debian packages could not be installed (see apt-get's message above): check the network and the package sources, then run  $command  and start $(basename "$0") again." >&2
  else
    echo "Installing VORA's missing Debian packages needs root or sudo: as root, run  $command  and start $(basename "$0") again." >&2
  fi
  exit 1
}

# vora_build DIR BUILD_TYPE [cmake options...] [-- targets...]: configures DIR and builds the
# targets named after "--", or everything.
vora_build() {
  local dir="$1" type="$2"
  shift 2
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  for target in "$@"; do
    targets+=(--target "$target")
  done
  cmake -S "$VORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${options[@]}" >/dev/null || return
  cmake --build "$dir" -j2 "${targets[@]}"
}
