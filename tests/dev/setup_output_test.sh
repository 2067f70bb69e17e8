#!/usr/bin/env bash
# ./dev's package set-up on a machine that lacks packages writes nothing on
# standard output (which belongs to the command, e.g. ./dev run's JSON): run
# with stand-ins for dpkg-query, dpkg, apt-get and id that report every
# package missing and talk as apt-get does.
set -euo pipefail
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "unknown ok not-installed"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "Selecting previously unselected package $*."
echo "Setting up $*"
echo "apt-get $*" >>"$APT_LOG"
STUB
cat >"$work/bin/dpkg" <<'STUB'
#!/bin/sh
echo "dpkg $*"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo 0
STUB
chmod +x "$work/bin/"*
# need_packages as ./dev defines it, alone.
sed -n '/^need_packages() {/,/^}/p' "$dev" >"$work/need_packages.sh"
grep -q '^need_packages() {' "$work/need_packages.sh" || { echo "no need_packages in $dev"; exit 1; }
export APT_LOG=$work/apt.log
PATH="$work/bin:$PATH" bash -c "set -euo pipefail; source '$work/need_packages.sh'; need_packages cmake qtbase5-dev:i386" \
    >"$work/stdout" 2>"$work/stderr"
grep -q "install -y -qq cmake qtbase5-dev:i386" "$APT_LOG" || { echo "apt-get was not asked to install"; cat "$APT_LOG"; exit 1; }
grep -q "Setting up" "$work/stderr" || { echo "apt-get's output is not on stderr"; exit 1; }
if [ -s "$work/stdout" ]; then
    echo "the set-up wrote on standard output:"
    cat "$work/stdout"
    exit 1
fi
echo "set-up output on stderr only"
