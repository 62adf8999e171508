#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is present.
# `setup.sh fuzz` adds clang, which only the fuzz targets use (scripts/fuzz.sh).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source
    nlohmann-json3-dev libeigen3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libflac-dev libvorbis-dev libogg-dev libfreetype-dev libasound2-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    fonts-dejavu-core fontconfig-config
    xvfb x11-utils
)
if [[ "${1:-}" == "fuzz" ]]; then
    packages+=(clang)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
