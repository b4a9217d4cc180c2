# Shared by scripts/run, scripts/test and scripts/bench: installs what is missing and builds.
set -euo pipefail

VORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VORA_PACKAGES=(cmake g++ ninja-build qt6-base-dev qt6-serialport-dev libqcustomplot-dev
  libqcustomplot2.1-qt6 libbenchmark-dev xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-liberation2 libxcb1-dev)

vora_install_missing() {
  local missing=()
  for pkg in "${VORA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# vora_build DIR BUILD_TYPE [extra cmake args...]
vora_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$VORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j2
}
