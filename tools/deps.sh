# Shared by tools/run and tools/test: installs the Debian packages TALLIX
# needs when run as root, otherwise names the missing ones and stops.
tallix_require_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null || {
            echo "apt-get could not install: ${missing[*]}" >&2
            return 1
        }
    else
        echo "TALLIX needs these Debian packages; install them as root:" >&2
        echo "  apt-get install ${missing[*]}" >&2
        return 1
    fi
}

# unicode-data: the build writes the tables of the characters a terminal
# shows as nothing from its Unicode Character Database.
TALLIX_BUILD_PACKAGES=(cmake make g++ pkg-config libncurses-dev unicode-data)
# groff-base checks the manual page, and man-db and bsdextrautils (col)
# render it as a reader gets it; dpkg-dev and file let cpack compute the
# Debian package's dependencies, and lintian checks the package; xfsprogs
# makes the file system with reflinks; e2fsprogs the ext4 of the throttled
# loop device (a slow stick) and of the fault sweep; dosfstools and fusefat
# make and mount a FAT file system (no unnamed files), exfatprogs and
# exfat-fuse an exFAT one (names folded across Unicode, inode numbers by
# spelling), ntfs-3g an NTFS one (the sticks pulled out at the closing screen
# and the fault sweep); openssh-server and sshfs serve and mount a network
# share over SFTP on localhost; the print system and poppler's tools print onto sheets and read
# them back; locales makes a locale that writes decimals with a comma; python3
# runs the fault sweep (tools/sweep).
TALLIX_TEST_PACKAGES=(libgtest-dev libvterm-dev strace util-linux xfsprogs e2fsprogs dosfstools fusefat exfatprogs
    exfat-fuse python3 clang libclang-rt-14-dev groff-base dpkg-dev file lintian cups cups-client cups-filters
    poppler-utils locales man-db bsdextrautils ntfs-3g sshfs openssh-server)
