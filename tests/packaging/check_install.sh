#!/usr/bin/env bash
# `cmake --install --strip`, as the README gives it, puts a stripped binary,
# the manual page and the documents under the prefix, and the installed
# binary answers --version; the README's uninstall, run after the package
# step as a reader of the README runs it, takes every file away, and the
# documents' directory with them.
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/tallix-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
status=0
for file in bin/tallix share/man/man1/tallix.1 share/doc/tallix/README.md share/doc/tallix/LICENSE \
    share/doc/tallix/changelog; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
done
[ -x "$prefix/bin/tallix" ] || { echo "bin/tallix is not executable"; exit 1; }
version="$("$prefix/bin/tallix" --version | head -1)"
[ "$version" = "tallix 1.00" ] || { echo "installed tallix --version says: $version"; status=1; }
if command -v file >/dev/null; then
    file "$prefix/bin/tallix" | grep -q ', stripped' || { echo "bin/tallix is not stripped"; status=1; }
fi
# The package step rewrites the build's install manifest with the package's
# paths; the uninstall must not depend on it.
if command -v cpack >/dev/null && command -v dpkg-shlibdeps >/dev/null && command -v dpkg-deb >/dev/null; then
    out="$(mktemp -d /tmp/tallix-install-package-XXXXXX)"
    trap 'rm -rf "$prefix" "$out"' EXIT
    (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
else
    echo "the package step is left out: cpack, dpkg-deb or dpkg-shlibdeps is not installed"
fi
readme="$(dirname "$0")/../../README.md"
uninstall="$(sed -n '/^To uninstall/,/^Or make a Debian package/s/^    \(rm .*\)/\1/p' "$readme")"
[ -n "$uninstall" ] || { echo "README.md gives no uninstall commands"; exit 1; }
while IFS= read -r command; do
    eval "${command//\/usr\/local/\"\$prefix\"}"
done <<< "$uninstall"
left="$(find "$prefix" -type f)"
[ -z "$left" ] || { echo "left after the uninstall:"; echo "$left"; status=1; }
exit $status
