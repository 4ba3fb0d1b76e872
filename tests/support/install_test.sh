#!/usr/bin/env bash
# The installed program folder works on its own: installed into a fresh
# folder, the program finds its libraries and drivers beside itself, makes
# its database there and supervises with the simulated device; without a
# configuration it says which file it needs and where.
#
# And README's order holds on a fresh machine: what the install copies is
# built by the run command (tools/run.sh), not only by a full build.  A
# fresh build tree of the same source is asked what the run command's build
# would do (nothing is compiled), and every file the install copies must be
# among what it makes.
set -euo pipefail
build="$1"
src="$2"
dir=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/Tervan" > "$dir/installed.txt"

# ---- The run command's build makes everything the install copies.
# The targets tools/run.sh builds: the words after "--target" on its build line.
targets=$(sed -n 's/^cmake --build build .*--target \(.*\)$/\1/p' "$src/tools/run.sh")
[ -n "$targets" ] || { echo "no build line with --target in tools/run.sh"; exit 1; }
# What building them takes follows from the targets' dependencies, the same
# for every generator: a Ninja tree lists the commands without running any.
cmake -S "$src" -B "$dir/fresh" -G Ninja > "$dir/configure.txt" 2>&1 || { cat "$dir/configure.txt"; exit 1; }
# shellcheck disable=SC2086
ninja -C "$dir/fresh" -t commands $targets > "$dir/dry-run.txt" 2>&1 || { cat "$dir/dry-run.txt"; exit 1; }
missing=0
while read -r path; do
  name=$(basename "$path")
  if ! grep -Eq "bin/${name//./\\.}( |\"|$)" "$dir/dry-run.txt"; then
    echo "the install copies $name, which the build of tools/run.sh (--target $targets) does not make"
    missing=1
  fi
done < <(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$dir/installed.txt")
[ "$missing" = 0 ] || exit 1

# ---- The installed folder runs on its own.
for f in Tervan Tervan-prozor libFennick.so libVostrel.so libBrissan.so libDunmeer.so libColvane.so libElvorra.so; do
  [ -e "$dir/Tervan/$f" ] || { echo "missing: $f"; exit 1; }
done
if ldd "$dir/Tervan/Tervan" "$dir/Tervan/Tervan-prozor" "$dir"/Tervan/lib*.so | grep -q "not found"; then
  ldd "$dir/Tervan/Tervan" "$dir/Tervan/Tervan-prozor" "$dir"/Tervan/lib*.so | grep "not found"
  exit 1
fi
mkdir -p "$dir/home"
# The installed program with "/S", without a display, in an empty
# environment (the same process: a signal to it reaches the program).
run() {
  exec env -i HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" PATH=/usr/bin:/bin ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    "$dir/Tervan/Tervan" /S
}

# Without Postavka.cfg: no device can be made; the log (and the terminal)
# name the file with its full path.
status=0
(run) > "$dir/noconfig.txt" 2>&1 || status=$?
[ "$status" != 0 ] || { echo "the program without a configuration ended with 0"; exit 1; }
grep -q "Nema fajla pode.*avanja $dir/Tervan/Postavka.cfg" "$dir/Tervan/Tervan.log" ||
  { echo "the log does not name $dir/Tervan/Postavka.cfg:"; cat "$dir/Tervan/Tervan.log"; exit 1; }
grep -q "Nema fajla pode.*avanja $dir/Tervan/Postavka.cfg" "$dir/noconfig.txt" ||
  { echo "the terminal is not told of $dir/Tervan/Postavka.cfg:"; cat "$dir/noconfig.txt"; exit 1; }

# Test_Test, TERVAN files, the exchange folder beside the program folder.
printf 'Test_Test;ANSI;LAT;NAZIV;0;19200;TERVAN;%s;55' "$dir/Razmena" > "$dir/Tervan/Postavka.cfg"
(run) &
pid=$!
for _ in $(seq 1 200); do [ -d "$dir/Razmena/Odgovor" ] && break; sleep 0.1; done
printf 'PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n' > "$dir/PF0001.DAT"
mv "$dir/PF0001.DAT" "$dir/Razmena/PF0001.DAT"
for _ in $(seq 1 300); do [ -e "$dir/Razmena/Odgovor/VF0001.DAT" ] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid" || { echo "the program ended with $?"; cat "$dir/Tervan/Tervan.log"; exit 1; }
pid=
answer=$(cat "$dir/Razmena/Odgovor/VF0001.DAT" 2>/dev/null || true)
case "$answer" in
  PFI\;T\;*) ;;
  *) echo "answer: '$answer'"; cat "$dir/Tervan/Tervan.log"; exit 1 ;;
esac
[ -s "$dir/Tervan/Tervan.db" ] || { echo "no database in the program folder"; exit 1; }
grep -q "Nadzor: model Test_Test" "$dir/Tervan/Tervan.log"
echo "ok"
