#!/usr/bin/env bash
# Builds QtCore 4.8.7 (with moc, rcc, qmake and the mkspecs CMake's FindQt4
# needs) from a Qt 4.8.7 source the user names into a cache prefix, once per
# set of inputs, for this machine (x86_64 Linux) or for 32-bit Windows
# (MinGW-w64, posix threads).
#   cmake/qt4/build-qt4.sh linux|mingw <source> <prefix> [jobs]
#   cmake/qt4/build-qt4.sh linux|mingw <source> --key     the key alone
# <source> is Qt's release tarball qt-everywhere-opensource-src-4.8.7.tar.gz,
# a tarball of QtCore's share of that tree, or an unpacked folder of either.
# Only the files QtCore's build reads are taken from it, so the full release
# and the subset build the same thing. The prefix holds a key of its inputs
# (the source, the compiler, this script); a prefix whose key differs, or that
# has none (an interrupted build never gets one), is built again.
set -euo pipefail
usage="usage: build-qt4.sh linux|mingw <source> <prefix>|--key [jobs]"
TARGET=${1:?$usage}
SOURCE=${2:?$usage}
PREFIX=${3:?$usage}
JOBS=${4:-$(nproc 2>/dev/null || echo 2)}
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
case "$TARGET" in
    linux) TRIPLE=x86_64-linux-gnu; CXX=g++ ;;
    mingw) TRIPLE=i686-w64-mingw32; CXX=$TRIPLE-g++-posix ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
[ -e "$SOURCE" ] || { echo "Qt 4 source not found: $SOURCE" >&2; exit 1; }
SOURCE=$(cd "$(dirname "$SOURCE")" && pwd)/$(basename "$SOURCE")

# What QtCore, its bootstrap library and its host programs are built from,
# relative to the top of the Qt tree.
MEMBERS=(configure projects.pro LICENSE.LGPLv21 LICENSE.LGPLv3 LICENSE.GPL3 LGPL_EXCEPTION.txt
    bin config.tests mkspecs qmake src/src.pro src/qbase.pri src/qt_install.pri src/qt_targets.pri
    src/corelib src/xml src/tools/tools.pro src/tools/bootstrap src/tools/moc src/tools/rcc
    src/3rdparty/zlib src/3rdparty/zlib.pri src/3rdparty/zlib_dependency.pri src/3rdparty/harfbuzz
    src/3rdparty/md4 src/3rdparty/md5 src/3rdparty/sha1 src/3rdparty/easing src/plugins/codecs
    tools/shared/symbian tools/shared/windows)

source_key() {
    if [ -d "$SOURCE" ]; then
        # A folder: every file the build takes, by name, size and content.
        (cd "$SOURCE" && for m in "${MEMBERS[@]}"; do [ -e "$m" ] && find "$m" -type f; done | LC_ALL=C sort |
            xargs -d '\n' sha256sum) | sha256sum | cut -d' ' -f1
    else
        sha256sum "$SOURCE" | cut -d' ' -f1
    fi
}

KEY=$(printf '%s\n' "qt 4.8.7 $TARGET" "source $(source_key)" \
    "compiler $($CXX -dumpfullversion 2>/dev/null || $CXX -dumpversion) $(dpkg-query -W -f='${Version}' \
        "$([ "$TARGET" = mingw ] && echo g++-mingw-w64-i686-posix || echo g++)" 2>/dev/null)" \
    "script $(sha256sum "$SELF" | cut -d' ' -f1)")
if [ "$PREFIX" = --key ]; then
    printf '%s\n' "$KEY" | sha256sum | cut -d' ' -f1
    exit 0
fi
mkdir -p "$(dirname "$PREFIX")"
PREFIX=$(cd "$(dirname "$PREFIX")" && pwd)/$(basename "$PREFIX")
# One build at a time per prefix; a second caller finds the first one's result.
exec 9>"$PREFIX.lock"
flock 9
if [ -f "$PREFIX/.tavkon-key" ] && [ "$(cat "$PREFIX/.tavkon-key")" = "$KEY" ]; then
    echo "Qt 4 for $TRIPLE: cached in $PREFIX"
    exit 0
fi
echo "Qt 4 for $TRIPLE: building QtCore 4.8.7 into $PREFIX with $JOBS jobs"
WORK="$PREFIX.work"
STAGE="$PREFIX.stage"
rm -rf "$WORK" "$STAGE"
mkdir -p "$WORK/src" "$WORK/tools"
trap 'rm -rf "$STAGE"' EXIT

# The members alone, from whichever form the source has; folders a subset
# lacks are left out here and by syncqt below.
SRC="$WORK/src"
if [ -d "$SOURCE" ]; then
    for m in "${MEMBERS[@]}"; do
        [ -e "$SOURCE/$m" ] || continue
        mkdir -p "$SRC/$(dirname "$m")"
        cp -a "$SOURCE/$m" "$SRC/$m"
    done
else
    patterns=()
    for m in "${MEMBERS[@]}"; do patterns+=("*/$m"); done
    # The tarball's top folder is its own; the members sit one level down.
    tar -xf "$SOURCE" -C "$SRC" --strip-components=1 --wildcards --no-wildcards-match-slash \
        "${patterns[@]}" 2>"$WORK/tar.log" || true
    [ -f "$SRC/configure" ] && [ -d "$SRC/src/corelib" ] || {
        cat "$WORK/tar.log" >&2; echo "no Qt 4 source tree in $SOURCE" >&2; exit 1; }
fi
# syncqt walks every module Qt knows and stops at the first one whose folder
# is absent: let it skip those.
sed -i 's/^\(\s*\)my \$dir = \$modules{\$lib};$/&\n\1next unless -d $dir;/' "$SRC/bin/syncqt"
grep -q 'next unless -d \$dir;' "$SRC/bin/syncqt" || { echo "bin/syncqt: unexpected shape" >&2; exit 1; }

options=(-opensource -confirm-license -release -shared -no-gui -no-webkit -no-script -no-scripttools
    -no-qt3support -no-xmlpatterns -no-multimedia -no-audio-backend -no-phonon -no-declarative -no-svg
    -no-opengl -no-openssl -no-dbus -no-glib -no-cups -no-nis -no-javascript-jit -no-sql-sqlite -qt-zlib
    -no-accessibility -nomake examples -nomake demos -nomake docs -nomake tests -nomake translations
    -nomake tools)
if [ "$TARGET" = linux ]; then
    options+=(-platform linux-g++-64)
else
    # Qt's mkspec calls ${CROSS_COMPILE}g++; name the posix thread model's
    # tools, the ones the library and its tests are built with.
    for tool in gcc g++; do ln -sf "$(command -v $TRIPLE-$tool-posix)" "$WORK/tools/$TRIPLE-$tool"; done
    for tool in ar ranlib windres strip objcopy nm ld; do
        ln -sf "$(command -v $TRIPLE-$tool)" "$WORK/tools/$TRIPLE-$tool"
    done
    options+=(-platform linux-g++-64 -xplatform win32-g++ -device-option CROSS_COMPILE="$WORK/tools/$TRIPLE-"
        -no-iconv)
fi

# In source: Qt 4's configure builds qmake in place. The prefix compiled in
# is the final one (qmake answers FindQt4's queries with it); the install
# goes through the staging folder, which takes the prefix's place once it is
# complete.
cd "$SRC"
MAKEFLAGS=-j$JOBS ./configure -prefix "$PREFIX" "${options[@]}" </dev/null >"$WORK/configure.log" 2>&1 || {
    tail -40 "$WORK/configure.log" >&2; exit 1; }
make -C src -j "$JOBS" sub-tools-bootstrap sub-moc sub-rcc sub-corelib >"$WORK/build.log" 2>&1 || {
    grep -m 20 -E 'error|Error' "$WORK/build.log" >&2; tail -20 "$WORK/build.log" >&2; exit 1; }
{
    for dir in src/corelib src/tools/moc src/tools/rcc; do make -C "$dir" install INSTALL_ROOT="$STAGE"; done
    make install_qmake install_mkspecs INSTALL_ROOT="$STAGE"
} >"$WORK/install.log" 2>&1 || { tail -40 "$WORK/install.log" >&2; exit 1; }
[ -d "$STAGE$PREFIX" ] || { echo "the install left nothing under $STAGE$PREFIX" >&2; exit 1; }
if [ "$TARGET" = mingw ]; then
    # Back to the posix tools by their own names: the wrapper folder goes.
    grep -rl "$WORK/tools/" "$STAGE$PREFIX/mkspecs" 2>/dev/null | xargs -r sed -i "s|$WORK/tools/$TRIPLE-|$TRIPLE-|g"
    # The folders compiled into QtCore4.dll name a Windows prefix, not this
    # machine's: each string keeps its length, padded with NULs, as Qt's own
    # installers patch them.
    for dll in "$STAGE$PREFIX"/bin/QtCore4.dll "$STAGE$PREFIX"/lib/QtCore4.dll; do
        [ -f "$dll" ] || continue
        OLD=$PREFIX perl -0777 -pi -e \
            's{(qt_[a-z]{4}path=)\Q$ENV{OLD}\E([^\0]*)}{my $n = "$1C:/Qt/4.8.7$2"; $n . ("\0" x (length($&) - length($n)))}ge' \
            "$dll"
        ! grep -qF "$PREFIX" "$dll" || { echo "$dll still names $PREFIX" >&2; exit 1; }
    done
fi

mkdir -p "$STAGE$PREFIX/licenses"
cp "$SRC/LICENSE.LGPLv21" "$SRC/LGPL_EXCEPTION.txt" "$STAGE$PREFIX/licenses/"
for f in LICENSE.LGPLv3 LICENSE.GPL3; do [ -f "$SRC/$f" ] && cp "$SRC/$f" "$STAGE$PREFIX/licenses/"; done
cat >"$STAGE$PREFIX/licenses/SOURCE" <<END
QtCore 4.8.7, built unmodified from Qt's own source release:
  qt-everywhere-opensource-src-4.8.7.tar.gz, from Qt's archive of releases
  (download.qt.io/archive/qt/4.8/4.8.7/), or the public Qt 4 repository at
  its tag v4.8.7.
Compiler: $CXX $($CXX -dumpversion) (Debian 12).
Configured with: ${options[*]/$WORK\/tools\//}
It is used under the GNU LGPL version 2.1 with the Qt LGPL Exception 1.1
(LICENSE.LGPLv21, LGPL_EXCEPTION.txt).
END

printf '%s\n' "$KEY" >"$STAGE$PREFIX/.tavkon-key"
rm -rf "$PREFIX"
mv "$STAGE$PREFIX" "$PREFIX"
trap - EXIT
rm -rf "$STAGE" "$WORK"
echo "Qt 4 for $TRIPLE: installed into $PREFIX"
