#!/usr/bin/env bash
# Builds the Debian package agentdesk_<version>_<arch>.deb from a build tree with CPack's DEB
# generator, and prints its path:
#   scripts/package.sh [--output DIR] [--version VERSION] [BUILD_DIR]
# BUILD_DIR (default build/) is configured and built first when it is not built yet. The version
# is project()'s in CMakeLists.txt; --version gives another one, for tests of upgrades only. The
# package goes to DIR (default BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
output=""
version=""
while [ $# -gt 0 ]; do
  case $1 in
  --output) output=$2; shift 2 ;;
  --version) version=$2; shift 2 ;;
  -*) echo "usage: scripts/package.sh [--output DIR] [--version VERSION] [BUILD_DIR]" >&2; exit 2 ;;
  *) break ;;
  esac
done
build=$(realpath -m "${1:-$top/build}")
output=$(realpath -m "${output:-$build}")

if [ ! -f "$build/CPackConfig.cmake" ] || [ ! -x "$build/agentdesk" ]; then
  "$top/scripts/build.sh" "$build" >&2
fi
mkdir -p "$output"
# CPack stages the installation under its own folder, so that packages made side by side from
# one tree do not meet.
staging=$(mktemp -d "$output/.cpack.XXXXXX")
trap 'rm -rf "$staging"' EXIT
options=(-G DEB --config "$build/CPackConfig.cmake" -B "$staging")
[ -n "$version" ] && options+=(-D "CPACK_PACKAGE_VERSION=$version")
if ! log=$(cpack "${options[@]}" 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
package=$(find "$staging" -maxdepth 1 -name 'agentdesk_*.deb' -print -quit)
if [ -z "$package" ]; then
  printf '%s\n' "$log" >&2
  echo "package.sh: cpack made no package" >&2
  exit 1
fi
mv -f "$package" "$output/"
echo "$output/$(basename "$package")"
