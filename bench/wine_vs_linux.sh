#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the Windows program under Wine against the Linux program on the
# same file in the page cache: a transform of it by one, then the transform
# back by the other, in an order that changes from round to round. Since
# the two builds must give the same bytes, each round leaves the file as it
# was, and the script checks that it does. It prints each build's median
# time with the least and the most, and the median of the rounds' ratios.
#
# Usage: bench/wine_vs_linux.sh [linux talvek] [talvek.exe] [folder] [MiB] [rounds]
#   defaults: build/talvek, build-windows/talvek.exe, the temporary folder,
#   300, 7
# WINE names the loader (default: wine64 or wine on the path, else
# /usr/lib/wine/wine64) and WINEPREFIX its prefix (default: the one that the
# Windows build's tests use, beside talvek.exe). The first run under Wine
# makes the prefix if it is missing and starts the Wine server, which is
# asked to stay until some seconds after the last run, so that no timed
# run waits for it to start again; that run is not timed.
# Pin it to idle processors: taskset -c 10-13 bench/wine_vs_linux.sh ...
set -euo pipefail

linux=$(realpath "${1:-build/talvek}")
windows=$(realpath "${2:-build-windows/talvek.exe}")
folder=${3:-${TMPDIR:-/tmp}}
mebibytes=${4:-300}
rounds=${5:-7}
# No blank in it: the Windows program takes its raw command line, where
# Wine puts quotes around an argument with a blank, which would be another
# password.
password="CorrectHorse"

wine=${WINE:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}
export WINEPREFIX=${WINEPREFIX:-$(dirname "$windows")/wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d "$folder/talvek-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((mebibytes * 1048576)) /dev/urandom > original.bin
cp original.bin data.bin

# Runs one build on data.bin; adds its time in seconds to its list.
declare -A times
run() {
    local start stop
    start=$EPOCHREALTIME
    case $1 in
        linux) "$linux" data.bin "$password" < /dev/null > run.out 2>&1 ;;
        wine) "$wine" "$windows" data.bin "$password" < /dev/null > run.out 2>&1 ;;
    esac || { echo "$1 failed:" >&2; cat run.out >&2; exit 1; }
    stop=$EPOCHREALTIME
    times[$1]+="$(bc -l <<< "$stop - $start") "
}
restored() { cmp -s original.bin data.bin || { echo "the builds did not restore the file in $1" >&2; exit 1; }; }

# Once each to warm up the code, the cache and the Wine server, which
# would otherwise end between two runs of a slow round.
wineserver=${WINESERVER:-$(dirname "$(realpath "$wine")")/wineserver}
if [ -x "$wineserver" ]; then "$wineserver" -p 10 2>/dev/null || true; fi
run wine
run linux
restored "the first round"
unset times
declare -A times

for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then run linux; run wine; else run wine; run linux; fi
    restored "round $round"
done

# The median (least-most) of a list of numbers.
spread() {
    tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%6.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}
ratios=$(paste -d/ <(tr ' ' '\n' <<< "${times[wine]}") <(tr ' ' '\n' <<< "${times[linux]}") | grep -v '^/$' |
    sed 's/^/scale=6; /' | bc -l | tr '\n' ' ')

printf '%s MiB in the page cache of %s, %s rounds; median (least-most), seconds\n' "$mebibytes" "$folder" "$rounds"
printf '  linux  %s  %s\n' "$(spread "${times[linux]}")" "$linux"
printf '  wine   %s  %s\n' "$(spread "${times[wine]}")" "$windows"
printf '  wine / linux  %s\n' "$(spread "$ratios")"
printf '  target: at most 1.5x\n'
