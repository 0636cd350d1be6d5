#!/bin/sh
# Installs the Debian packages that are missing: those to build and run the application,
# and with --tests also those the tests use. Does nothing when all are there.
set -eu

packages="juce-modules-source cmake g++ make pkg-config libgtest-dev fonts-dejavu-core"
if [ "${1:-}" = "--tests" ]; then
    packages="$packages xvfb xauth iproute2 tftp-hpa nftables"
fi

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing:$missing"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
