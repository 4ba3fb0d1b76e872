#!/usr/bin/env bash
# Builds the program and starts it supervising an exchange folder with the
# simulated device.  Without a configuration in the program folder it writes
# one: model Test_Test, TERVAN files, the demo folder build/demo/Tervan.
# With a display the main window opens with supervision running; without
# one the program supervises without a window.  Ctrl+C (or SIGTERM) ends
# supervision cleanly either way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"

home="${TERVAN_HOME:-$PWD/build/bin}"
cfg="$home/Postavka.cfg"
if [ ! -f "$cfg" ]; then
  mkdir -p "$PWD/build/demo"
  printf 'Test_Test;ANSI;LAT;NAZIV;0;19200;TERVAN;%s;55' "$PWD/build/demo/Tervan" > "$cfg"
  echo "Configuration written: $cfg"
fi
# Field 7 is the exchange format, field 8 the exchange folder.
fields=$(tr '\r\n' ';;' < "$cfg")
format=$(echo "$fields" | cut -d';' -f7 | sed 's/^ *//;s/ *$//')
folder=$(echo "$fields" | cut -d';' -f8 | sed 's/^ *//;s/ *$//')
model=$(echo "$fields" | cut -d';' -f1 | sed 's/^ *//;s/ *$//')

cat <<EOF

Tervan supervises $folder (format $format, model $model).
EOF
if [ "$format" = TERVAN ]; then
  cat <<EOF
Drop exchange files there, for example:
  printf 'PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n' > "$folder/PF0001.DAT"
  printf 'IZD' > "$folder/PK0002.DAT"
Answers appear in $folder/Odgovor, copies of both in $folder/Arhiva/<date>.
The database is $home/Tervan.db, the log $home/Tervan.log.
EOF
fi
echo "Ctrl+C stops it."
echo
exec build/bin/Tervan /S
