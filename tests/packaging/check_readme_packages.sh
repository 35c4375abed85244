#!/usr/bin/env bash
# The README names every Debian package the set-up commands and the
# benchmarks install, so that a reader can install them by hand.
set -euo pipefail
source="$1"
. "$source/tools/deps.sh"
bench="$(sed -n 's/^tallix_require_packages "${TALLIX_BUILD_PACKAGES\[@\]}" //p' "$source/bench/run.sh")"
[ -n "$bench" ] || { echo "bench/run.sh names no packages of its own"; exit 1; }
status=0
# shellcheck disable=SC2206
for package in "${TALLIX_BUILD_PACKAGES[@]}" "${TALLIX_TEST_PACKAGES[@]}" $bench; do
    pattern="$(printf '%s' "$package" | sed 's/[.+]/\\&/g')"
    grep -Eq "(^|[^A-Za-z0-9.+-])$pattern([^A-Za-z0-9+-]|$)" "$source/README.md" ||
        { echo "README.md does not name the package $package"; status=1; }
done
exit $status
