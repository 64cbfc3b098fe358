# shellcheck shell=bash
# What a Windows cross-build links against, from the caches the build-*-mingw scripts fill (each
# built once from Debian's source). Source this file from the repository's root, then
#
#   mingw_prefix       sets prefix_path (CMAKE_PREFIX_PATH: SQLite, PostgreSQL's client and Qt
#                      for MinGW) and qt_args (the CMake arguments Qt for MinGW needs, empty
#                      without it); says so when there is no Qt for MinGW, as the window is then
#                      left out.

# shellcheck disable=SC2034 # prefix_path and qt_args are for the script that sources this file
mingw_prefix() {
    # The station's records: SQLite (a minute or two, once), and PostgreSQL's client (libpq,
    # libpqxx, OpenSSL) for a shared store (a minute or two, once).
    prefix_path=$(scripts/build-sqlite-mingw)
    prefix_path+=";$(scripts/build-libpq-mingw)"
    qt_args=()
    local qt_prefix
    qt_prefix=$(scripts/build-qt-mingw --prefix)
    if [[ -f $qt_prefix/.complete ]]; then
        prefix_path+=";$qt_prefix"
        qt_args=(-DQT_HOST_PATH=/usr)
    else
        echo "No Qt for MinGW in $qt_prefix (scripts/build-qt-mingw): the window is left out"
    fi
}
