#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# with the tree's .clang-format, and names the files. Exit code 77 (skipped)
# when clang-format or git is missing or the source is not a git work tree.
#
#   tools/check-format.sh [source folder]
set -uo pipefail
src=${1:-$(dirname "$0")/..}
cd "$src" || exit 2
command -v clang-format >/dev/null && command -v git >/dev/null || { echo "no clang-format or git; skipped"; exit 77; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git work tree; skipped"; exit 77; }
bad=()
while IFS= read -r -d '' file; do
    [[ -f $file ]] || continue
    clang-format --style=file "$file" | cmp -s - "$file" || bad+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#bad[@]})); then
    echo "not formatted with clang-format (run: clang-format -i FILE):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "every C++ file is formatted"
