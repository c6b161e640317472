#!/usr/bin/env bash
# The Windows build, on this Linux machine: the agent, its tests and its NSIS installer for
# Windows x86-64, cross-built with MinGW-w64 against the shared Qt SDK (../shared/windows).
#
#     scripts/windows-build.sh            # everything into ./build-win, the installer last
#     scripts/windows-build.sh --sdk      # only where the Qt SDK is (exit 3: none found)
#
# What it needs is kept in a cache ($TARN_WINDOWS_CACHE, ~/.cache/tarn-windows), made once:
#   sdk/              the Qt SDK, unpacked (not built) from ../shared/windows (beside this
#                     repository or the one it was cloned from) or $TARN_WINDOWS_SDK;
#   openssl/          OpenSSL 3 for MinGW, built from Debian's source package of OpenSSL;
#   openssl-backend/  Qt's OpenSSL TLS plugin for that SDK, built from Debian's qtbase sources.
# The last two give the agent TLS 1.3 on Windows 10, whose own TLS has none (docs/windows.md).
# The installer's path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
BUILD_DIR=${BUILD_DIR:-build-win}
cache=${TARN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarn-windows}
sdk_name=shared/windows/qt-6.4.2-mingw-w64.tar.xz
jobs=$(nproc)
say() { echo "windows-build: $*" >&2; }

# Runs a step with its output in $log; shows the end of it when the step fails.
log=$(mktemp /tmp/tarn-windows-build-XXXXXX.log)
trap 'rm -f "$log"' EXIT
quiet() {
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        say "failed: $*"
        exit 1
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_tools() {
    local missing=()
    for package in mingw-w64 wine nsis ninja-build cmake make perl qt6-base-dev \
        qt6-base-dev-tools qt6-websockets-dev; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        say "installing ${missing[*]}"
        quiet as_root apt-get update -q
        quiet as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
    # The SDK was built with the posix thread model (std::thread, std::mutex).
    for tool in gcc g++; do
        if [ "$(readlink -f "/usr/bin/x86_64-w64-mingw32-$tool")" != \
            "/usr/bin/x86_64-w64-mingw32-$tool-posix" ]; then
            quiet as_root update-alternatives --set "x86_64-w64-mingw32-$tool" \
                "/usr/bin/x86_64-w64-mingw32-$tool-posix"
        fi
    done
}

unpack_sdk() {
    local stamp=$cache/sdk.stamp
    local want
    want=$(stat -c '%s %Y' "$sdk_archive")
    if [ -x "$cache/sdk/bin/qt-cmake" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
        return
    fi
    say "unpacking the Qt SDK"
    rm -rf "$cache/sdk"
    quiet tar -C "$cache" -xJf "$sdk_archive"
    echo "$want" >"$stamp"
}

# Debian's source packages (apt-get source) need a deb-src entry.
fetch_source() {
    local package=$1 pattern=$2
    if ! ls "$cache/src/"$pattern >/dev/null 2>&1; then
        if ! apt-get source --download-only --print-uris "$package" >/dev/null 2>&1; then
            say "adding Debian's source archive to apt"
            . /etc/os-release
            as_root tee /etc/apt/sources.list.d/tarn-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
            quiet as_root apt-get update -q
        fi
        mkdir -p "$cache/src"
        (cd "$cache/src" && quiet apt-get source --download-only "$package")
    fi
    ls "$cache/src/"$pattern | head -1
}

build_openssl() {
    if [ -f "$cache/openssl/bin/libssl-3-x64.dll" ]; then
        return
    fi
    local tarball work
    tarball=$(fetch_source openssl 'openssl_3.*.orig.tar.gz')
    say "building OpenSSL for MinGW from $(basename "$tarball") (once)"
    work=$cache/openssl-build
    rm -rf "$work" "$cache/openssl"
    mkdir -p "$work"
    tar -C "$work" --strip-components=1 -xzf "$tarball"
    (cd "$work" &&
        quiet ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- shared no-tests \
            --prefix="$cache/openssl" --libdir=lib &&
        quiet make -j"$jobs" build_libs && quiet make install_dev)
    rm -rf "$work"
}

build_openssl_backend() {
    local plugin=$cache/openssl-backend/tls/qopensslbackend.dll
    if [ -f "$plugin" ]; then
        return
    fi
    local tarball tls
    tarball=$(fetch_source qt6-base 'qt6-base_6.4.2*.orig.tar.xz')
    say "building Qt's OpenSSL TLS backend from $(basename "$tarball") (once)"
    rm -rf "$cache/qtbase-tls" "$cache/openssl-backend-build"
    mkdir -p "$cache/qtbase-tls"
    tar -C "$cache/qtbase-tls" --strip-components=1 -xJf "$tarball" \
        --wildcards '*/src/plugins/tls/openssl/*' '*/src/plugins/tls/shared/*'
    tls=$cache/qtbase-tls/src/plugins/tls
    quiet "$cache/sdk/bin/qt-cmake" -S packaging/windows/openssl-backend \
        -B "$cache/openssl-backend-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQT_HOST_PATH=/usr -DQT_TLS_SOURCE="$tls" \
        -DOPENSSL_INCLUDE_DIR="$cache/openssl/include" \
        -DCMAKE_INSTALL_PREFIX="$cache/openssl-backend"
    quiet cmake --build "$cache/openssl-backend-build"
    quiet cmake --install "$cache/openssl-backend-build"
    rm -rf "$cache/openssl-backend-build" "$cache/qtbase-tls"
}

# The SDK beside the repository (../shared), or beside the one a clone was made from.
find_sdk() {
    if [ -n "${TARN_WINDOWS_SDK:-}" ]; then
        echo "$TARN_WINDOWS_SDK"
        return
    fi
    local origin
    origin=$(git -C "$root" config remote.origin.url 2>/dev/null || true)
    for base in "$root/.." "${origin:+$origin/..}"; do
        if [ -n "$base" ] && [ -f "$base/$sdk_name" ]; then
            realpath "$base/$sdk_name"
            return
        fi
    done
}
sdk_archive=$(find_sdk)
if [ -z "$sdk_archive" ] || [ ! -f "$sdk_archive" ]; then
    say "no Qt SDK for Windows: put it at ../$sdk_name or name it in TARN_WINDOWS_SDK"
    exit 3
fi
# --sdk: only tell where the SDK is (exit 3 when there is none).
if [ "${1:-}" = --sdk ]; then
    echo "$sdk_archive"
    exit 0
fi

install_tools
mkdir -p "$cache"
unpack_sdk
build_openssl
build_openssl_backend

say "configuring and building $BUILD_DIR"
quiet "$cache/sdk/bin/qt-cmake" -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DTARN_BUILD_BENCH=OFF -DTARN_WERROR=ON \
    -DTARN_WINDOWS_OPENSSL_BACKEND="$cache/openssl-backend/tls/qopensslbackend.dll" \
    -DTARN_WINDOWS_OPENSSL_BIN="$cache/openssl/bin"
quiet cmake --build "$BUILD_DIR" -j"$jobs"
say "packing the installer"
(cd "$BUILD_DIR" && quiet cpack -G NSIS)
ls -t "$BUILD_DIR"/tarn-client-*.exe | head -1
