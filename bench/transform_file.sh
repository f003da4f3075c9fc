#!/usr/bin/env bash
# Times the program itself on a file in the page cache: transforming it and
# transforming it back, against ccrypt -e then ccrypt -d of the same file and
# against openssl enc -chacha20 there and back, and prints the ratios.
#
# Usage: bench/transform_file.sh [talvek binary] [folder] [MiB]
#   defaults: build/talvek, the temporary folder, 1024
# Needs ccrypt and openssl (apt-get install -y ccrypt openssl).
set -euo pipefail

talvek=$(realpath "${1:-build/talvek}")
folder=${2:-${TMPDIR:-/tmp}}
mebibytes=${3:-1024}
password="correct horse"

work=$(mktemp -d "$folder/talvek-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
seconds_since() { echo "$(now) - $1" | bc -l; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }
rate() { echo "scale=1; $mebibytes * 1.048576 / $1" | bc -l; }

head -c $((mebibytes * 1048576)) /dev/urandom > data.bin
before=$(sha256sum < data.bin)
cat data.bin > /dev/null

# Once to warm up, then timed: transform, then transform back.
"$talvek" data.bin "$password" > /dev/null
"$talvek" data.bin "$password" > /dev/null
start=$(now)
"$talvek" data.bin "$password" > /dev/null
encrypt=$(seconds_since "$start")
start=$(now)
"$talvek" data.bin "$password" > /dev/null
restore=$(seconds_since "$start")
[ "$(sha256sum < data.bin)" = "$before" ] || { echo "talvek did not restore the file" >&2; exit 1; }
talvek_pair=$(echo "$encrypt + $restore" | bc -l)

start=$(now)
ccrypt -e -f -K "$password" data.bin
ccrypt_encrypt=$(seconds_since "$start")
start=$(now)
ccrypt -d -f -K "$password" data.bin.cpt
ccrypt_decrypt=$(seconds_since "$start")
[ "$(sha256sum < data.bin)" = "$before" ] || { echo "ccrypt did not restore the file" >&2; exit 1; }
ccrypt_pair=$(echo "$ccrypt_encrypt + $ccrypt_decrypt" | bc -l)

start=$(now)
openssl enc -chacha20 -pbkdf2 -pass pass:"$password" -in data.bin -out data.enc
openssl_encrypt=$(seconds_since "$start")
rm -f data.bin
start=$(now)
openssl enc -d -chacha20 -pbkdf2 -pass pass:"$password" -in data.enc -out data.bin
openssl_decrypt=$(seconds_since "$start")
[ "$(sha256sum < data.bin)" = "$before" ] || { echo "openssl did not restore the file" >&2; exit 1; }
openssl_pair=$(echo "$openssl_encrypt + $openssl_decrypt" | bc -l)

printf '%s MiB in the page cache of %s\n' "$mebibytes" "$folder"
printf '  talvek    there %6.2f s (%6.1f MB/s)  back %6.2f s  pair %6.2f s\n' \
    "$encrypt" "$(rate "$encrypt")" "$restore" "$talvek_pair"
printf '  ccrypt    -e    %6.2f s (%6.1f MB/s)  -d   %6.2f s  pair %6.2f s\n' \
    "$ccrypt_encrypt" "$(rate "$ccrypt_encrypt")" "$ccrypt_decrypt" "$ccrypt_pair"
printf '  openssl   enc   %6.2f s (%6.1f MB/s)  -d   %6.2f s  pair %6.2f s\n' \
    "$openssl_encrypt" "$(rate "$openssl_encrypt")" "$openssl_decrypt" "$openssl_pair"
printf '  talvek pair / ccrypt pair    %6.3fx  (target at most 0.2x)\n' "$(ratio "$talvek_pair" "$ccrypt_pair")"
printf '  talvek pair / openssl pair   %6.3fx\n' "$(ratio "$talvek_pair" "$openssl_pair")"
