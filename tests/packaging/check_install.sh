#!/usr/bin/env bash
# `cmake --install` puts the binary, the manual page and the documents under
# the prefix, and the installed binary answers --version.
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/tallix-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/tallix share/man/man1/tallix.1 share/doc/tallix/README.md share/doc/tallix/LICENSE \
    share/doc/tallix/changelog; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
done
[ -x "$prefix/bin/tallix" ] || { echo "bin/tallix is not executable"; exit 1; }
version="$("$prefix/bin/tallix" --version | head -1)"
[ "$version" = "tallix 1.00" ] || { echo "installed tallix --version says: $version"; status=1; }
exit $status
