#!/usr/bin/env bash
# Installs the tests' OPC UA client (node-opcua-client, as package-lock.json
# pins it) with `npm ci` into a cache folder outside the source tree, once
# per lock file, and prints the folder. The folder is moved into place only
# once the install is complete.
#   tests/tools/opcua/install-client.sh [FOLDER]
# FOLDER defaults to ~/.cache/tavkon/node-opcua-client-<key> (XDG_CACHE_HOME
# is honoured); the tests' CMake looks there too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
key=$(sha256sum "$here/package-lock.json" | cut -c1-16)
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/tavkon/node-opcua-client-$key}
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
cp "$here/package.json" "$here/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
echo "$key" >"$work/.tavkon-key"
rm -rf "$dir"
mv "$work" "$dir"
echo "$dir"
