# shellcheck shell=bash
# Debian source packages for the scripts that cross-build a library from them. Source this file,
# then
#
#   enable_debian_sources SCRIPT PACKAGE[=VERSION]
#                      makes sure apt can fetch PACKAGE's source: without a deb-src entry, adds
#                      deb-src entries for the Debian archives this machine already uses (the same
#                      addresses, suites and components; as root only, else SCRIPT stops saying so)

enable_debian_sources() {
    local script=$1 package=$2
    apt-get source --print-uris "$package" 2>/dev/null | grep -q "\.dsc" && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "$script: apt has no deb-src entry for Debian; as root, run this script once" >&2
        echo "or enable deb-src for Debian's archive in /etc/apt/sources.list.d" >&2
        exit 1
    fi
    local added=/etc/apt/sources.list.d/zelk-debian-src
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$added.sources"
    fi
    if [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$added.list"
    fi
    apt-get update -qq
}
