#!/usr/bin/env bash
# Validates action.yml and every workflow under .github/workflows/ against
# GitHub's schemas, with the validator at the version that
# scripts/action-lint/package-lock.json pins, installed with Debian's Node
# into build-lint/ (never globally). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --for check-action
dir=$PWD/build-lint
mkdir -p "$dir"
# npm ci installs exactly the lock file; it runs again only when that changes.
if ! cmp -s scripts/action-lint/package-lock.json "$dir/package-lock.json" ||
   [ ! -x "$dir/node_modules/.bin/action-validator" ]; then
  cp scripts/action-lint/package.json scripts/action-lint/package-lock.json "$dir/"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1) ||
    { cat "$dir/npm.log"; echo "$0: could not install the validator" >&2; exit 1; }
fi

files=(action.yml .github/workflows/*.yml)
failed=0
for file in "${files[@]}"; do
  "$dir/node_modules/.bin/action-validator" "$file" || { echo "$file: not valid" >&2; failed=1; }
done
[ "$failed" -eq 0 ]
echo "valid: ${files[*]}"
