#!/usr/bin/env bash
# `cpack -G DEB` in the build directory makes a Debian package whose fields
# and contents are what a Debian system expects, and that lintian finds
# nothing more to say than it must. Skips (77) without dpkg-deb, or without
# dpkg-shlibdeps, which computes the dependencies; only the lintian check
# without lintian.
set -euo pipefail
build="$1"
calls="${2:-checked-calls}"  # plain-calls: built without the C library's checked calls
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file cpack:cmake; do
    if ! command -v "${tool%%:*}" >/dev/null; then
        echo "skipped: ${tool%%:*} is not installed (Debian package ${tool#*:})"
        exit 77
    fi
done
out="$(mktemp -d /tmp/tallix-package-XXXXXX)"
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb="$(find "$out" -maxdepth 1 -name 'tallix_1.00_*.deb')"
[ -n "$deb" ] || { echo "no tallix_1.00_<arch>.deb in $out"; ls "$out"; exit 1; }

status=0
fail() { echo "$*"; status=1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tallix ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.00 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# First lines are taken from whole outputs: under pipefail, a head that
# closes its pipe early can kill the writer with SIGPIPE and fail a good check.
first_line() { local text; text="$("$@")"; printf '%s\n' "${text%%$'\n'*}"; }
description="$(first_line field Description)"
grep -q "marked files" <<<"$description" || fail "Description: $description"
# Computed from the binary: the curses it links and the C library.
depends="$(field Depends)"
for library in libncursesw6 libc6; do
    grep -q "$library" <<<"$depends" || fail "Depends without $library: $depends"
done

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for file in ./usr/bin/tallix ./usr/share/man/man1/tallix.1.gz ./usr/share/doc/tallix/copyright \
    ./usr/share/doc/tallix/changelog.gz; do
    grep -qx "$file" <<<"$contents" || fail "not in the package: $file"
done
grep -q 'tallix\.1$' <<<"$contents" && fail "an uncompressed manual page is in the package"
grep -q '/LICENSE$' <<<"$contents" && fail "the licence is in the package besides its copyright file"

tree="$out/tree"
dpkg-deb -x "$deb" "$tree"
gzip -t "$tree/usr/share/man/man1/tallix.1.gz" || fail "the manual page is not gzip"
grep -q "^Copyright: 2026 the TALLIX team" "$tree/usr/share/doc/tallix/copyright" || fail "copyright without its holder"
grep -q "MIT License" "$tree/usr/share/doc/tallix/copyright" || fail "copyright without the licence"
[ "$(first_line "$tree/usr/bin/tallix" --version)" = "tallix 1.00" ] || fail "the packaged tallix does not answer --version"
first_line zcat "$tree/usr/share/doc/tallix/changelog.gz" | grep -q '^tallix (1\.00) ' || fail "the changelog is not of 1.00"

# lintian as Debian's archive runs it, every tag shown. Expected: the
# maintainer's placeholder address (in the control file and the changelog),
# which whoever builds the package for others replaces (-DTALLIX_MAINTAINER);
# in a build without optimisation or with the sanitizers, the C library's
# checked calls, which are left out there.
if command -v lintian >/dev/null; then
    expected=bogus-mail-host,bogus-mail-host-in-debian-changelog
    [ "$calls" = checked-calls ] || expected+=,hardening-no-fortify-functions
    report="$(lintian --pedantic -I -E --suppress-tags "$expected" "$deb" 2>&1 | grep -v '^running with root privileges')" || true
    [ -z "$report" ] || fail "lintian finds more than $expected:"$'\n'"$report"
else
    echo "lintian check skipped: lintian is not installed (Debian package lintian)"
fi
exit $status
