#!/usr/bin/env bash
# The manual page renders without a single warning and keeps its sections.
# Skips (77) where groff is not installed.
set -euo pipefail
page="$1"
if ! command -v groff >/dev/null; then
    echo "skipped: groff is not installed (Debian package groff-base)"
    exit 77
fi
warnings="$(groff -man -ww -z "$page" 2>&1)"
if [ -n "$warnings" ]; then
    echo "groff warns about $page:"
    echo "$warnings"
    exit 1
fi
status=0
for section in NAME SYNOPSIS DESCRIPTION "SCREENS AND KEYS" "DRIVES AND PATHS" PRINTING ENVIRONMENT \
    "EXIT STATUS" DIAGNOSTICS EXAMPLES LIMITS FILES "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || { echo "no section $section in $page"; status=1; }
done
exit $status
