#!/usr/bin/env bash
# The target's own run-time packages (libc6, libstdc++6, libgcc-s1), for
# the Debian packages of a cross build: their symbols and shlibs files say
# which version of each package the symbols used need on that architecture,
# as on a machine of it. The cross toolchain's copies (libstdc++6-arm64-cross)
# cannot say it: libstdc++6's has no version at all, libc6's only the one
# it was built from. Fetched by apt-get from this machine's sources, for the
# other architecture, and unpacked with their control files into
# DIR/<package>, where packaging/debian_cpack.cmake reads them. apt's lists
# and cache for this stay in DIR, and go when done: the machine's own
# lists and dpkg database are left alone (no dpkg --add-architecture).
# Usage: packaging/debian_target_libraries.sh ARCH DIR
#   e.g. packaging/debian_target_libraries.sh arm64 build-arm64/debian/target
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 ARCH DIR" >&2
  exit 2
fi
arch=$1
dir=$(realpath -m "$2")
packages=(libc6 libstdc++6 libgcc-s1)

state=$dir/apt
rm -rf "$state" "${packages[@]/#/$dir/}"
mkdir -p "$state/lists/partial" "$state/archives/partial"
: >"$state/status"
# Only the target's architecture, an empty list of installed packages, and
# no download as _apt, who may not write into DIR.
apt=(apt-get -q -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
     -o Dir::Cache="$state" -o Dir::Cache::archives="$state/archives"
     -o APT::Architecture="$arch" -o APT::Architectures::="$arch"
     -o APT::Sandbox::User=root)
"${apt[@]}" update >/dev/null
(cd "$state" && "${apt[@]}" download "${packages[@]/%/:$arch}" >/dev/null)
for package in "${packages[@]}"; do
  deb=$(echo "$state/${package}_"*"_$arch.deb")
  dpkg-deb -R "$deb" "$dir/$package"
  basename "$deb"
done
rm -rf "$state"
