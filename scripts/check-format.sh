#!/usr/bin/env bash
# Fails, listing the files, when a C++ file of the tree is not laid out as
# .clang-format says; fails too when it finds no C++ file to check (not a git
# checkout, or git missing). Fix with: git ls-files '*.cc' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

files=$(git ls-files '*.cc' '*.h') || { echo "$0: git cannot list the tree's files" >&2; exit 1; }
[ -n "$files" ] || { echo "$0: git lists no C++ file, so none was checked" >&2; exit 1; }

unformatted=()
checked=0
while IFS= read -r file; do
  checked=$((checked + 1))
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done <<<"$files"

if [ "${#unformatted[@]}" -gt 0 ]; then
  printf 'not laid out as .clang-format says: %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "layout: all $checked C++ files as .clang-format says"
