#!/usr/bin/env bash
# Writes the Debian source package of the committed tree (HEAD) into a folder:
# tavkon_VERSION.orig.tar.xz (everything but debian/), and from it with
# debian/ added, the .dsc and the .debian.tar.xz (dpkg-source -b).
#   cmake/make-dist.sh SOURCE_TREE OUT_DIR
# Two runs on one commit give the same bytes: every file is dated at the
# changelog's entry, owned by 0:0, with fixed modes, in name order, and xz
# compresses on one thread.
set -euo pipefail
source_tree=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
git -C "$source_tree" rev-parse --verify -q HEAD >/dev/null ||
    { echo "make-dist: $source_tree is no git checkout with a commit" >&2; exit 2; }

umask 022
work=$(mktemp -d "$out/.dist.XXXXXX")
trap 'rm -rf "$work"' EXIT
git -C "$source_tree" show HEAD:debian/changelog >"$work/changelog"
deb_version=$(dpkg-parsechangelog -l "$work/changelog" -SVersion)
epoch=$(dpkg-parsechangelog -l "$work/changelog" -STimestamp)
version=${deb_version%-*}
name=tavkon-$version
orig=tavkon_$version.orig.tar.xz

mkdir "$work/$name"
git -C "$source_tree" archive --format=tar HEAD -- . ':(exclude)debian' | tar -x --no-same-permissions -C "$work/$name"
tar_fixed=(--sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode=go-w,a+rX
    --format=pax --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime)
(cd "$work" && tar "${tar_fixed[@]}" -cf - "$name") | xz -6 -T1 >"$work/$orig"

git -C "$source_tree" archive --format=tar HEAD debian | tar -x --no-same-permissions -C "$work/$name"
find "$work/$name" -exec touch -h -d "@$epoch" {} +
(cd "$work" && SOURCE_DATE_EPOCH=$epoch dpkg-source -b "$name") >"$work/dpkg-source.log" 2>&1 ||
    { cat "$work/dpkg-source.log" >&2; exit 1; }

rm -f "$out"/tavkon_*.orig.tar.xz "$out"/tavkon_*.debian.tar.xz "$out"/tavkon_*.dsc
mv "$work/$orig" "$work/tavkon_$deb_version.debian.tar.xz" "$work/tavkon_$deb_version.dsc" "$out/"
echo "$out/tavkon_$deb_version.dsc"
