#!/usr/bin/env bash
# Cross-builds QtCore 5.15 for 32-bit Windows (MinGW-w64, posix threads) from
# Debian's own Qt source package into a cache prefix, once per set of inputs.
#   cmake/win32/build-qt.sh <prefix> [jobs]
#   cmake/win32/build-qt.sh --key      the key alone, e.g. for a CI cache
# The prefix holds a key of its inputs (Debian's Qt source version, the
# compiler, the modules, this script); a prefix whose key differs, or that has
# none (an interrupted build never gets one), is built again from scratch.
set -euo pipefail
PREFIX=${1:?usage: build-qt.sh <prefix> [jobs] | build-qt.sh --key}
JOBS=${2:-$(nproc 2>/dev/null || echo 2)}
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
SRC_PACKAGE=qtbase-opensource-src
TRIPLE=i686-w64-mingw32
MODULES="corelib moc rcc winmain qmake mkspecs"

# deb-src entries for the existing Debian sources, same mirrors and suites, so
# `apt-get source` works on a machine that only has binaries. One-line entries
# and deb822 stanzas go to files of their own format.
deb_src_lines() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
    done
}

deb_src_stanzas() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = "" }
             /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
                 n = split($0, lines, "\n")
                 for (i = 1; i <= n; i++) {
                     if (lines[i] ~ /^#/) continue
                     if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
                     print lines[i]
                 }
                 print ""
             }' "$f"
    done
}

has_source_package() {
    # grep reads everything: with -q it would stop early and, under pipefail,
    # apt-cache's broken pipe would count as "not found".
    apt-cache showsrc "$SRC_PACKAGE" 2>/dev/null | grep '^Package:' >/dev/null
}

ensure_deb_src() {
    has_source_package && return 0
    local base=/etc/apt/sources.list.d/tavkon-deb-src lines stanzas
    lines=$(deb_src_lines)
    stanzas=$(deb_src_stanzas)
    if [ -z "$lines$stanzas" ]; then
        echo "No Debian apt source found to derive a deb-src entry from." >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "The Qt source package needs a deb-src entry. Run as root:" >&2
        [ -n "$lines" ] && printf "  cat > %s.list <<'END'\n%s\nEND\n" "$base" "$lines" >&2
        [ -n "$stanzas" ] && printf "  cat > %s.sources <<'END'\n%s\nEND\n" "$base" "$stanzas" >&2
        echo "  apt-get update" >&2
        exit 1
    fi
    [ -n "$lines" ] && printf '%s\n' "$lines" >"$base.list"
    [ -n "$stanzas" ] && printf '%s\n' "$stanzas" >"$base.sources"
    apt-get update -qq
    has_source_package || { echo "apt-get still finds no $SRC_PACKAGE source" >&2; exit 1; }
}

# The source version matches the Qt the Linux builds use when it is installed.
source_version() {
    local v
    v=$(dpkg-query -W -f='${source:Version}\n' libqt5core5a 2>/dev/null | sed -n 1p || true)
    if [ -z "$v" ]; then
        ensure_deb_src
        v=$(apt-cache showsrc "$SRC_PACKAGE" | sed -n 's/^Version: //p' | sort -V | tail -1)
    fi
    echo "$v"
}

VERSION=$(source_version)
KEY=$(printf '%s\n' "source $SRC_PACKAGE $VERSION" \
    "compiler $(dpkg-query -W -f='${Version}' g++-mingw-w64-i686-posix) $($TRIPLE-g++-posix -dumpversion)" \
    "modules $MODULES" "script $(sha256sum "$SELF" | cut -d' ' -f1)")
if [ "$PREFIX" = --key ]; then
    printf '%s\n' "$KEY" | sha256sum | cut -d' ' -f1
    exit 0
fi
# One build at a time per prefix; a second caller finds the first one's result.
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
if [ -f "$PREFIX/.tavkon-key" ] && [ "$(cat "$PREFIX/.tavkon-key")" = "$KEY" ]; then
    echo "Qt for $TRIPLE: cached in $PREFIX"
    exit 0
fi
echo "Qt for $TRIPLE: building $SRC_PACKAGE $VERSION into $PREFIX with $JOBS jobs"
ensure_deb_src

# Everything happens beside the prefix: the source, the build, and the staging
# prefix, which takes the prefix's place only once it is complete.
WORK="$PREFIX.work"
STAGE="$PREFIX.stage"
rm -rf "$WORK" "$STAGE"
mkdir -p "$WORK/tools" "$WORK/build"
trap 'rm -rf "$STAGE"' EXIT

(cd "$WORK" && apt-get source -q "$SRC_PACKAGE=$VERSION" >apt-source.log 2>&1) || {
    cat "$WORK/apt-source.log" >&2; exit 1; }
SRC=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -1)

# Qt's mkspec calls ${CROSS_COMPILE}g++; with both thread models installed the
# plain name may be the win32 model, which has no std::thread.
for tool in gcc g++; do ln -sf "$(command -v $TRIPLE-$tool-posix)" "$WORK/tools/$TRIPLE-$tool"; done
for tool in ar ranlib windres strip objcopy nm ld; do ln -sf "$(command -v $TRIPLE-$tool)" "$WORK/tools/$TRIPLE-$tool"; done

cd "$WORK/build"
# MAKEFLAGS reaches the make that bootstraps qmake inside configure.
# The prefix compiled into Qt5Core.dll is a Windows path, not this machine's.
MAKEFLAGS=-j$JOBS "$SRC/configure" -prefix C:/Qt/5.15 -extprefix "$STAGE" -opensource -confirm-license \
    -xplatform win32-g++ -device-option CROSS_COMPILE="$WORK/tools/$TRIPLE-" \
    -release -shared -no-gui -no-widgets -no-opengl -no-dbus -no-icu -qt-zlib -qt-pcre \
    -no-sql-sqlite -no-openssl -nomake tests -nomake examples >configure.log 2>&1 || {
    tail -40 configure.log >&2; exit 1; }
# Only QtCore and the host programs its CMake files insist on.
mkdir -p src
(cd src && ../bin/qmake -o Makefile "$SRC/src/src.pro")
make -C src -j "$JOBS" sub-corelib sub-rcc sub-winmain >build.log 2>&1 || { tail -40 build.log >&2; exit 1; }
{
    for dir in corelib tools/moc tools/rcc winmain; do make -C "src/$dir" install; done
    make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs
} >install.log 2>&1 || { tail -40 install.log >&2; exit 1; }
# The wrapper folder is gone after this build; name the compilers themselves.
sed -i "s|^CROSS_COMPILE *=.*|CROSS_COMPILE = $TRIPLE-|" "$STAGE/mkspecs/qdevice.pri"

mkdir -p "$STAGE/licenses"
cp "$SRC/LICENSE.LGPL3" "$SRC/LICENSE.GPL3" "$SRC/LICENSE.GPL2" "$SRC/LICENSE.GPL3-EXCEPT" "$STAGE/licenses/"
cp "$SRC/debian/copyright" "$STAGE/licenses/debian-copyright"
cat >"$STAGE/licenses/SOURCE" <<END
Qt5Core.dll is QtCore, built from Debian's source package $SRC_PACKAGE
$VERSION with Debian's patches. Its source, for example:
  apt-get source $SRC_PACKAGE=$VERSION
  https://snapshot.debian.org/package/$SRC_PACKAGE/$VERSION/
Compiler: $TRIPLE-g++-posix $($TRIPLE-g++-posix -dumpversion) (Debian g++-mingw-w64-i686-posix).
Configured with: -xplatform win32-g++ -release -shared -no-gui -no-widgets -no-opengl -no-dbus -no-icu
  -qt-zlib -qt-pcre -no-sql-sqlite -no-openssl -opensource
It is used under the GNU LGPL version 3 (LICENSE.LGPL3, which adds to LICENSE.GPL3).
END

printf '%s\n' "$KEY" >"$STAGE/.tavkon-key"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
trap - EXIT
rm -rf "$WORK"
echo "Qt for $TRIPLE: installed into $PREFIX"
