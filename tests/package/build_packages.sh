#!/bin/sh
# Builds the package from the built tree, and the same package under a newer version for the
# upgrade test: build_packages.sh PACKAGE_SH BUILD_DIR OUTPUT_DIR NEWER_VERSION
set -eu
package_sh=$1 build=$2 output=$3 newer=$4
rm -rf "$output"
mkdir -p "$output/current" "$output/newer"
"$package_sh" --output "$output/current" "$build"
"$package_sh" --output "$output/newer" --version "$newer" "$build"
