#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the program itself on a file in the page cache: transforming it and
# transforming it back, against openssl enc -chacha20 there and back (file
# to file) and ccrypt -e then ccrypt -d of the same file. The contenders
# take turns within each round, in an order that changes from round to
# round, and each round's ratios are of times taken side by side; the
# script prints the medians with the least and the most. A second build of
# the program, given as the fifth argument, takes part as well.
#
# Usage: bench/transform_file.sh [talvek binary] [folder] [MiB] [rounds] [other talvek]
#   defaults: build/talvek, the temporary folder, 1024, 5, none
# Needs openssl and, for its row, ccrypt (apt-get install -y openssl ccrypt).
# RIVALS=openssl leaves ccrypt out: its rounds take ten times as long, and
# on a shared machine the load changes over such a round.
# Pin it to idle processors: taskset -c 10-13 bench/transform_file.sh ...
set -euo pipefail

talvek=$(realpath "${1:-build/talvek}")
folder=${2:-${TMPDIR:-/tmp}}
mebibytes=${3:-1024}
rounds=${4:-5}
other=${5:+$(realpath "$5")}
password="correct horse"

work=$(mktemp -d "$folder/talvek-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
seconds_since() { echo "$(now) - $1" | bc -l; }

head -c $((mebibytes * 1048576)) /dev/urandom > original.bin
cp original.bin data.bin
restored() { cmp -s original.bin data.bin || { echo "$1 did not restore the file" >&2; exit 1; }; }

# Each contender takes data.bin there and back and leaves it as it was;
# it sets 'there' and 'back' to the two times.
run_talvek() {
    local start
    start=$(now); "$1" data.bin "$password" > /dev/null; there=$(seconds_since "$start")
    start=$(now); "$1" data.bin "$password" > /dev/null; back=$(seconds_since "$start")
    restored "$1"
}
run_openssl() {
    local start
    start=$(now); openssl enc -chacha20 -pbkdf2 -pass pass:"$password" -in data.bin -out data.enc
    there=$(seconds_since "$start")
    rm -f data.bin
    start=$(now); openssl enc -d -chacha20 -pbkdf2 -pass pass:"$password" -in data.enc -out data.bin
    back=$(seconds_since "$start")
    rm -f data.enc
    restored openssl
}
run_ccrypt() {
    local start
    start=$(now); ccrypt -e -f -K "$password" data.bin; there=$(seconds_since "$start")
    start=$(now); ccrypt -d -f -K "$password" data.bin.cpt; back=$(seconds_since "$start")
    restored ccrypt
}

contenders=(talvek)
[ -n "$other" ] && contenders+=(other)
rivals=${RIVALS:-openssl ccrypt}
[[ " $rivals " == *" openssl "* ]] && contenders+=(openssl)
[[ " $rivals " == *" ccrypt "* ]] && command -v ccrypt > /dev/null && contenders+=(ccrypt)

# Once to warm up the code and the cache.
run_talvek "$talvek"

declare -A there_times back_times
for ((round = 0; round < rounds; round++)); do
    for ((turn = 0; turn < ${#contenders[@]}; turn++)); do
        name=${contenders[(round + turn) % ${#contenders[@]}]}
        case $name in
            talvek) run_talvek "$talvek" ;;
            other) run_talvek "$other" ;;
            openssl) run_openssl ;;
            ccrypt) run_ccrypt ;;
        esac
        there_times[$name]+="$there "
        back_times[$name]+="$back "
    done
done

# The median (least-most) of the numbers given.
spread() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%6.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}
# Per round: the pair's time, or the ratio of one contender's to another's.
pairs() { paste -d+ <(tr ' ' '\n' <<< "${there_times[$1]}") <(tr ' ' '\n' <<< "${back_times[$1]}") | grep -v '^+$' | bc -l; }
ratios() { paste -d/ <(tr ' ' '\n' <<< "$1") <(tr ' ' '\n' <<< "$2") | grep -v '^/$' | sed 's/^/scale=6; /' | bc -l; }

printf '%s MiB in the page cache of %s, %s rounds; median (least-most), seconds\n' "$mebibytes" "$folder" "$rounds"
[ -n "$other" ] && printf 'other talvek: %s\n' "$other"
for name in "${contenders[@]}"; do
    # shellcheck disable=SC2086
    printf '  %-8s there %s  back %s  pair %s\n' "$name" "$(spread ${there_times[$name]})" \
        "$(spread ${back_times[$name]})" "$(spread $(pairs "$name"))"
done
for name in "${contenders[@]}"; do
    [ "$name" = talvek ] && continue
    printf '  talvek / %-8s there %s  pair %s\n' "$name" \
        "$(spread $(ratios "${there_times[talvek]}" "${there_times[$name]}"))" \
        "$(spread $(ratios "$(pairs talvek | tr '\n' ' ')" "$(pairs "$name" | tr '\n' ' ')"))"
done
printf '  targets: talvek at most 1.0x openssl, pair at most 0.2x ccrypt\n'
