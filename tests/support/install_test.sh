#!/usr/bin/env bash
# The installed program folder works on its own: installed into a fresh
# folder, the program finds its libraries and drivers beside itself, makes
# its database there and supervises with the simulated device.
set -euo pipefail
build="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/Tervan" >/dev/null
for f in Tervan Tervan-prozor libFennick.so libVostrel.so libBrissan.so libDunmeer.so libColvane.so libElvorra.so; do
  [ -e "$dir/Tervan/$f" ] || { echo "missing: $f"; exit 1; }
done
if ldd "$dir/Tervan/Tervan" "$dir/Tervan/Tervan-prozor" "$dir"/Tervan/lib*.so | grep -q "not found"; then
  ldd "$dir/Tervan/Tervan" "$dir/Tervan/Tervan-prozor" "$dir"/Tervan/lib*.so | grep "not found"
  exit 1
fi
# Test_Test, TERVAN files, the exchange folder beside the program folder.
printf 'Test_Test;ANSI;LAT;NAZIV;0;19200;TERVAN;%s;55' "$dir/Razmena" > "$dir/Tervan/Postavka.cfg"
mkdir -p "$dir/home"
env -i HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" PATH=/usr/bin:/bin ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  "$dir/Tervan/Tervan" /S &
pid=$!
for _ in $(seq 1 200); do [ -d "$dir/Razmena/Odgovor" ] && break; sleep 0.1; done
printf 'PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n' > "$dir/PF0001.DAT"
mv "$dir/PF0001.DAT" "$dir/Razmena/PF0001.DAT"
for _ in $(seq 1 300); do [ -e "$dir/Razmena/Odgovor/VF0001.DAT" ] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid" || { echo "the program ended with $?"; cat "$dir/Tervan/Tervan.log"; exit 1; }
answer=$(cat "$dir/Razmena/Odgovor/VF0001.DAT" 2>/dev/null || true)
case "$answer" in
  PFI\;T\;*) ;;
  *) echo "answer: '$answer'"; cat "$dir/Tervan/Tervan.log"; exit 1 ;;
esac
[ -s "$dir/Tervan/Tervan.db" ] || { echo "no database in the program folder"; exit 1; }
grep -q "Nadzor: model Test_Test" "$dir/Tervan/Tervan.log"
echo "ok"
