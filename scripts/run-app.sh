#!/bin/sh
# Installs what is missing, builds and starts Tarvex Configure.
#   --isolated  starts it in a private network namespace with only loopback (needs root),
#               so that its discovery broadcasts reach no real network.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
[ "${1:-}" = "--isolated" ] && scripts/install-deps.sh --tests

cmake -S . -B build
cmake --build build -j "$(nproc)"

app=build/app/TarvexConfigure
if [ "${1:-}" = "--isolated" ]; then
    exec unshare --net -- sh -c 'ip link set lo up && exec "$0"' "$app"
fi
exec "$app"
