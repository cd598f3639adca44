#!/usr/bin/env bash
# Fails, listing the files, when a C++ file of the tree is not laid out as
# .clang-format says. Fix with: git ls-files '*.cc' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

unformatted=()
while IFS= read -r file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(git ls-files '*.cc' '*.h')

if [ "${#unformatted[@]}" -gt 0 ]; then
  printf 'not laid out as .clang-format says: %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "layout: every C++ file as .clang-format says"
