#!/usr/bin/env bash
# Builds the plug-in, installs it into ~/.vst3 and renders the project's demo
# phrase through the installed bundle to build/demo-out.wav.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs" --target Sumira_VST3 sumira-host

bundle="$build/Sumira_artefacts/Release/VST3/Sumira.vst3"
if [[ ! -f "$bundle/Contents/x86_64-linux/Sumira.so" ]]; then
    echo "demo: the build did not produce $bundle" >&2
    exit 1
fi

# Replace the whole bundle folder, so no file of an older build stays behind.
installed="$HOME/.vst3/Sumira.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -R "$bundle" "$installed"
echo "installed $installed"

host="$build/tools/host/sumira-host"
"$host" demo "$build/demo-in.wav"
"$host" render "$installed" "$build/demo-in.wav" "$build/demo-out.wav"
echo "wrote $build/demo-out.wav"
