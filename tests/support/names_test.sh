#!/usr/bin/env bash
# Every test's name is made of words: a parameterised test whose case the
# test framework can only print as its bytes ("24-byte object <F5-73 ...>",
# "0x55d2... pointing to") carries them into its ctest name, which then
# differs from build to build and cannot be given to `ctest -R`.  Such a
# case gets a PrintTo beside its struct that prints its name.
set -euo pipefail
ctest="$1"
build="$2"
names=$("$ctest" --test-dir "$build" -N)
dumps=$(grep -E 'GetParam\(\) = .*(object <|0x[0-9a-f]+ pointing to)' <<< "$names" || true)
if [ -n "$dumps" ]; then
    echo "test names carrying their parameter's bytes:"
    echo "$dumps"
    exit 1
fi
