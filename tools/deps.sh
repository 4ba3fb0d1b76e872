#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root).
# qt6-base-dev brings Qt 6 Widgets and, with it, the offscreen platform the
# dialog tests run on; fonts-dejavu-core gives that platform a font.
# ninja-build runs the builds of tools/run.sh and tools/test.sh.
set -euo pipefail
pkgs=(cmake g++ make ninja-build pkg-config libsqlite3-dev sqlite3 libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev fonts-dejavu-core)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tools/deps.sh: installing the Debian packages the build needs: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  echo "tools/deps.sh: installed ${missing[*]}"
else
  echo "tools/deps.sh: the packages the build needs are installed: ${pkgs[*]}"
fi
