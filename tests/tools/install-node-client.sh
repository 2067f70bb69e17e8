#!/usr/bin/env bash
# Installs a test client written for node (what FROM/package-lock.json pins)
# with `npm ci` into a cache folder outside the source tree, once per lock
# file, and prints the folder. The folder is moved into place only once the
# install is complete.
#   tests/tools/install-node-client.sh FROM NAME [FOLDER]
# FROM is the folder with package.json and package-lock.json; FOLDER
# defaults to ~/.cache/tavkon/NAME-<key> (XDG_CACHE_HOME is honoured), where
# the tests' CMake looks too (tests/tools/node_client.cmake).
set -euo pipefail
from="$(cd "$1" && pwd)"
name=$2
key=$(sha256sum "$from/package-lock.json" | cut -c1-16)
dir=${3:-${XDG_CACHE_HOME:-$HOME/.cache}/tavkon/$name-$key}
if [ -f "$dir/.tavkon-key" ] && [ "$(cat "$dir/.tavkon-key")" = "$key" ]; then
    echo "$dir"
    exit 0
fi
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
if [ -f "$dir/.tavkon-key" ] && [ "$(cat "$dir/.tavkon-key")" = "$key" ]; then
    echo "$dir"
    exit 0
fi
work="$dir.work"
rm -rf "$work"
mkdir -p "$work"
cp "$from/package.json" "$from/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
echo "$key" >"$work/.tavkon-key"
rm -rf "$dir"
mv "$work" "$dir"
echo "$dir"
