#!/usr/bin/env bash
# The manual page renders without a single warning, keeps its sections, and
# sets no two words together. Skips (77) where groff is not installed.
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

# The alternating font macros (.BR, .IR ...) set their arguments without a
# space between them: a word that follows one ending a word or a sentence
# runs into it ("):the").
awk '
/^\.(BR|RB|BI|IB|IR|RI)[ \t]/ {
    line = substr($0, 5)
    n = 0
    while (line != "") {
        sub(/^[ \t]+/, "", line)
        if (line == "") break
        if (substr(line, 1, 1) == "\"") {
            match(line, /^"[^"]*"?/)
            arg = substr(line, 2, RLENGTH - 2)
            line = substr(line, RLENGTH + 1)
        } else {
            arg = ""
            while (line != "" && substr(line, 1, 1) !~ /[ \t]/) {
                step = substr(line, 1, 1) == "\\" ? 2 : 1
                arg = arg substr(line, 1, step)
                line = substr(line, step + 1)
            }
        }
        args[++n] = arg
    }
    for (i = 2; i <= n; i++)
        if (args[i] ~ /^[a-z][a-z]/ && args[i - 1] ~ /[A-Za-z0-9.,;:!?)]$/) {
            printf "line %d sets \"%s\" and \"%s\" together: %s\n", NR, args[i - 1], args[i], $0
            bad = 1
        }
}
END { exit bad }' "$page" || status=1

# As a reader gets it: sentences that were once set together, whole.
if ! command -v man >/dev/null || ! command -v col >/dev/null; then
    echo "skipped the rendered sentences: man or col is not installed (Debian packages man-db, bsdextrautils)"
else
    # In a UTF-8 locale, so that the glyphs are set as themselves.
    export LC_ALL=C.UTF-8
    rendered="$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" 2>/dev/null | col -bx | tr -s ' \n' '  ')"
    for sentence in \
        "(see The end of a run): the new file is written out to its device, dropped from the cache" \
        "A control character shows as its code page 437 glyph (a bell as •, an escape as ←)" \
        "takes the day of its original; its time of day is the time it was made"; do
        case "$rendered" in
            *"$sentence"*) ;;
            *) echo "the rendered manual lacks: $sentence"; status=1 ;;
        esac
    done
fi
exit $status
