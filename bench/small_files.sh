#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times every operation of the program on a 1 KB file, many runs each,
# against as many runs of `cksum` on a file of the same size: what a script
# that checks or changes many small files pays per file, start-up included.
# Every run has its output redirected and its input from /dev/null, as in a
# script; "/o" and "/d" get their "y" through a pipe (`echo y | talvek f /o`)
# and are set against `echo y | cksum f -`, the same pipeline around cksum.
# The contenders take turns within each round, in an order that changes
# from round to round, so that a change in the machine's load falls on all
# of them alike. The script prints, for each, the total time of its runs,
# the median run, and both as a ratio to cksum's. Other builds of the
# program, given after the folder, run every operation as well, as other1,
# other2 and so on.
#
# Usage: bench/small_files.sh [talvek binary] [runs] [folder] [other talvek...]
#   defaults: build/talvek, 300, the temporary folder, none
# "/o" syncs each of its three passes: in a folder on a disk the sync is
# most of its time (run it in /dev/shm to see the rest).
# Pin it to idle processors: taskset -c 10-13 bench/small_files.sh ...
set -euo pipefail

talvek=$(realpath "${1:-build/talvek}")
runs=${2:-300}
folder=${3:-${TMPDIR:-/tmp}}
others=()
for binary in "${@:4}"; do others+=("$(realpath "$binary")"); done

work=$(mktemp -d "$folder/talvek-small.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
head -c 1024 /dev/urandom > original.bin

# Each contender is a name and a command; the command's run k (from 0) is
# timed alone. Operations that change an attribute take turns with the one
# that changes it back, each on a file of its own, so that every run finds
# the file as the operation needs it; the transform restores its file every
# second run. "/d" deletes its file, so the file is made again before the
# run, outside its time.
names=()
declare -A commands
add() { names+=("$1"); commands[$1]=$2; }

contender_operations() {
    local binary=$1 label=$2 file
    file="$label.bin"
    add "$label /c" "\"$binary\" $file /c"
    add "$label /ca" "\"$binary\" $file /ca"
    add "$label transform" "\"$binary\" $file 'correct horse'"
    for bit in a h s r; do
        file="$label-$bit.bin"
        cp original.bin "$file"
        add "$label /+$bit /-$bit" "toggle \"$binary\" $file $bit"
    done
    add "$label /o" "echo y | \"$binary\" $label-o.bin /o"
    add "$label /d" "fresh $label-d.bin; echo y | \"$binary\" $label-d.bin /d"
    cp original.bin "$label.bin"
    cp original.bin "$label-o.bin"
}

# Sets a bit on even runs and clears it on odd ones.
toggle() {
    if ((run % 2 == 0)); then "$1" "$2" "/+$3"; else "$1" "$2" "/-$3"; fi
}

# Makes the file for "/d" before its run and starts that run's clock after.
fresh() {
    cp original.bin "$1"
    start=$EPOCHREALTIME
}

cp original.bin cksum.bin
add cksum "cksum cksum.bin"
# cksum reads the answer as well, as a second input, so that the echo never
# finds the pipe closed.
add "cksum piped" "echo y | cksum cksum.bin -"
contender_operations "$talvek" talvek
for index in "${!others[@]}"; do contender_operations "${others[index]}" "other$((index + 1))"; done

# Runs one contender once; adds its time in microseconds to its list.
declare -A times
time_run() {
    local name=$1 stop
    start=$EPOCHREALTIME
    if ! eval "${commands[$name]}" < /dev/null > run.out 2>&1; then
        echo "$name failed on run $run:" >&2
        cat run.out >&2
        exit 1
    fi
    stop=$EPOCHREALTIME
    times[$name]+="$(( ${stop/./} - ${start/./} )) "
}

# Twice each, to load the programs and their libraries into the cache and
# leave every file as it was.
for run in 0 1; do
    for name in "${names[@]}"; do time_run "$name"; done
done
unset times
declare -A times

for ((run = 0; run < runs; run++)); do
    for ((turn = 0; turn < ${#names[@]}; turn++)); do
        time_run "${names[(run + turn) % ${#names[@]}]}"
    done
done

# Prints the total and the median of a list of times.
summary() {
    tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{ v[NR] = $1; total += $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%s %s", total, m }'
}

printf '%s runs of each on a 1 KB file in %s, output redirected\n' "$runs" "$folder"
for index in "${!others[@]}"; do printf 'other%s: %s\n' "$((index + 1))" "${others[index]}"; done
printf '  %-24s %9s %9s %8s %8s\n' "" "total s" "median ms" "total/" "median/"
read -r cksum_total cksum_median <<< "$(summary "${times[cksum]}")"
read -r piped_total piped_median <<< "$(summary "${times["cksum piped"]}")"
for name in "${names[@]}"; do
    read -r total median <<< "$(summary "${times[$name]}")"
    rival_total=$cksum_total rival_median=$cksum_median rival="cksum"
    if [[ $name == *" /o" || $name == *" /d" || $name == "cksum piped" ]]; then
        rival_total=$piped_total rival_median=$piped_median rival="cksum piped"
    fi
    printf '  %-24s %9.3f %9.3f %7.2fx %7.2fx  of %s\n' "$name" "$(bc -l <<< "$total / 1000000")" \
        "$(bc -l <<< "$median / 1000")" "$(bc -l <<< "$total / $rival_total")" \
        "$(bc -l <<< "$median / $rival_median")" "$rival"
done
printf '  targets: "/c" at most 1.25x cksum, every operation at most 1.5x\n'
