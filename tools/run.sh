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
# A new build folder is made for Ninja (tools/deps.sh installs it), which
# schedules the build better than make; one made before keeps its own.
command -v ninja > /dev/null && export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build >/dev/null
# What running needs: the program (with the window program, the libraries
# and the drivers it depends on) and the emulator runner; no test program.
cmake --build build -j "$(nproc)" --target Tervan tvemu

home="${TERVAN_HOME:-$PWD/build/bin}"
cfg="$home/Postavka.cfg"
if [ ! -f "$cfg" ]; then
  mkdir -p "$PWD/build/demo"
  # The file is in Windows-1250, the folder name comes in UTF-8.
  printf 'Test_Test;ANSI;LAT;NAZIV;0;19200;TERVAN;%s;55' "$PWD/build/demo/Tervan" | iconv -f UTF-8 -t WINDOWS-1250 > "$cfg"
  echo "Configuration written: $cfg"
fi
# Field 7 is the exchange format, field 8 the exchange folder (the file is
# in Windows-1250).
fields=$(iconv -f WINDOWS-1250 -t UTF-8 < "$cfg" | tr '\r\n' ';;')
format=$(echo "$fields" | cut -d';' -f7 | sed 's/^ *//;s/ *$//')
folder=$(echo "$fields" | cut -d';' -f8 | sed 's/^ *//;s/ *$//;s#\\#/#g')
model=$(echo "$fields" | cut -d';' -f1 | sed 's/^ *//;s/ *$//')

echo
echo "Tervan supervises $folder (format $format, model $model)."
case "$format" in
TERVAN)
  cat <<HINT
Drop request files "P*.DAT" into $folder, for example:
  a fiscal receipt: one "Hleb" at 45.50 (tax 2), paid 45.50 in cash (a real
  device prints it and counts it in the fiscal day)
  printf 'PRO;001;Hleb;2;1;45.50\r\nUPL;45.50;0;0\r\n' > "$folder/PF0001.DAT"
  a device command: the cross-section (X) report, which closes nothing
  printf 'IZP' > "$folder/PK0002.DAT"
Answers appear in $folder/Odgovor (VF0001.DAT, VK0002.DAT).
The command IZD is the daily (Z) report: on a real device it closes the
fiscal day, which cannot be undone.
HINT
  ;;
DRAVEL)
  cat <<HINT
Drop receipts "*.BON" into $folder/Bon and command files "*.SYS" into
$folder/UKasu, for example:
  a fiscal receipt: one "Hleb" at 45.50 (tax 2), paid 45.50 in cash (a real
  device prints it and counts it in the fiscal day)
  printf '200%-20s%08d%08d%2s%-13s%02d\r\n300%08d%2s\r\n' Hleb 4550 1000 ' 0' 001 2 4550 ' 0' > "$folder/Bon/00000001.BON"
  a device command: ps.sys is the cross-section (X) report, which closes nothing
  : > "$folder/UKasu/ps.sys"
Answers appear in $folder/IzKase under the same names (00000001.BON, ps.sys).
The command file di.sys is the daily (Z) report: on a real device it closes
the fiscal day, which cannot be undone.
HINT
  ;;
QUENOR)
  cat <<HINT
Drop receipts "ABC*", commands "CMD*" and texts "TXT*" (endings TXT, CSV, DBF)
into $folder/Exch/Link/To_FP, for example:
  a fiscal receipt: one "Hleb" at 45.50 (tax 2), paid 45.50 in cash (a real
  device prints it and counts it in the fiscal day)
  printf '%-20s%1d%-50s%-10s%-10s\r\n%-20s%1s%-50s%-10s%-10s\r\n' 001 2 Hleb 45.50 1 PAY_CASH '' '' 45.50 '' > "$folder/Exch/Link/To_FP/ABC0001.TXT"
  a device command: REP-X is the cross-section (X) report, which closes nothing
  printf 'REP-X\r\n' > "$folder/Exch/Link/To_FP/CMD0002.TXT"
Answers appear in $folder/Exch/Link/From_FP as ABC0001.OK (or .ERR), CMD0002.OK.
The command REP-Z is the daily (Z) report: on a real device it closes the
fiscal day, which cannot be undone.
HINT
  ;;
*)
  echo "The exchange format \"$format\" is none of TERVAN, DRAVEL, QUENOR: nothing is watched."
  ;;
esac
echo "Copies of every request and answer go to $folder/Arhiva/<date>."
echo "The database is $home/Tervan.db, the log $home/Tervan.log."
echo "Ctrl+C stops it."
echo
exec build/bin/Tervan /S
