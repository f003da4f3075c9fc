#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the layout of every tracked C++ file against .clang-format and
# names each difference; fails when there is one. CLANG_FORMAT chooses the
# program (clang-format by default: Debian's, whose version the settings
# were written for).
set -eu
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

command -v "$clang_format" >/dev/null || { echo "check-format.sh: $clang_format not found" >&2; exit 1; }
files=$(git ls-files -- '*.h' '*.cpp') || { echo "check-format.sh: not a git checkout" >&2; exit 1; }
[ -n "$files" ] || { echo "check-format.sh: no C++ files tracked" >&2; exit 1; }

# The names, NUL-separated, so that no name is split or read as an option.
if git ls-files -z -- '*.h' '*.cpp' | xargs -0 "$clang_format" --dry-run -Werror --; then
  echo "check-format.sh: $(echo "$files" | wc -l) files laid out as .clang-format says"
else
  echo "check-format.sh: the files named above differ from .clang-format (clang-format -i FILE lays one out)" >&2
  exit 1
fi
