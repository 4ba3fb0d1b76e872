#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
exec build/bin/Tervan "$@"
