#!/usr/bin/env bash
# The release's artifacts, made from the commit checked out (HEAD, never the
# work tree's changes) into OUTDIR, so that anyone who builds that commit
# again gets the same bytes (reproducible-builds.org):
#   ccdmorph-VERSION.tar.gz       the source release: the committed files
#   *_VERSION_amd64.deb           the three Debian packages   (kind debian)
#   ccdmorph-VERSION-win64.zip    the Windows zip             (kind windows)
#   *_VERSION_arm64.deb, *_armhf  the Raspberry Pi's packages (kinds arm64, armhf)
#   (kind source: the source release alone)
#   SHA256SUMS, ccdmorph.rb, ccdmorph.json, winget/   (packaging/manifests.cmake)
# The packages are built from the source release, unpacked in OUTDIR/work:
# they are made of exactly what is released. Every date in every archive is
# SOURCE_DATE_EPOCH, the commit's time unless it is set; every file and
# folder is root's, 0644 or 0755, whatever the checkout's modes and the
# umask; the zip's times are UTC (packaging/cpack_project.cmake).
# Each kind needs its build's tools (doc/building.md); arm64 and armhf fetch
# the target's run-time packages with apt-get.
# The download URL in the manifests is a placeholder until the release is
# published: CCDMORPH_DOWNLOAD_URL gives the folder that will hold the files
# (debian/watch looks there too).
# Usage: packaging/release.sh OUTDIR [source|debian|windows|arm64|armhf]...
#   (default: debian windows)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR [source|debian|windows|arm64|armhf]..." >&2
  exit 2
fi
out=$(realpath -m "$1")
shift
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(debian windows)
for kind in "${kinds[@]}"; do
  case $kind in
    source | debian | windows | arm64 | armhf) ;;
    *) echo "release.sh: unknown kind $kind" >&2; exit 2 ;;
  esac
done
checkout=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
homepage=https://ccdmorph.example/
download=${CCDMORPH_DOWNLOAD_URL:-https://ccdmorph.example/releases}

# cpack's ar members and the files it writes follow the umask.
umask 022
: "${SOURCE_DATE_EPOCH:=$(git -C "$checkout" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
version=$(git -C "$checkout" show HEAD:CMakeLists.txt |
  sed -n 's/^project(ccdmorph VERSION \([0-9.]*\) .*/\1/p')
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }
name=ccdmorph-$version
jobs=$(nproc)

# A folder of its own, so that SHA256SUMS lists this release alone.
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  echo "release.sh: $out is not empty" >&2
  exit 1
fi
work=$out/work
mkdir -p "$work"

# The source release: the commit's files, by git archive, packed again in
# name order with owner root, the date SOURCE_DATE_EPOCH and the modes 0644
# and 0755 (git gives its own umask's, and the commit's date), compressed
# without a name or time (gzip -n).
mkdir "$work/export"
git -C "$checkout" archive --format=tar --prefix="$name/" HEAD | tar -x -C "$work/export"
tar -C "$work/export" --sort=name --format=gnu --owner=root:0 --group=root:0 \
  --mtime="@$SOURCE_DATE_EPOCH" --mode=u=rwX,go=rX -cf - "$name" |
  gzip -9n >"$out/$name.tar.gz"
rm -rf "$work/export"
tar -xzf "$out/$name.tar.gz" -C "$work"
tree=$work/$name

# build PRESET: configures and builds the unpacked release with the
# configure preset PRESET, without the tests.
build() {
  (cd "$tree" && cmake --preset "$1" -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset "$1" --parallel "$jobs" >/dev/null)
}
for kind in "${kinds[@]}"; do
  echo "== $kind"
  case $kind in
    source) ;;
    debian)
      build release
      (cd "$tree" && cpack --preset debian >/dev/null)
      cp "$tree"/build-release/*.deb "$out/" ;;
    windows)
      build windows
      (cd "$tree" && cpack --preset windows >/dev/null)
      cp "$tree/build-windows/$name-win64.zip" "$out/" ;;
    arm64 | armhf)
      build "$kind"
      "$tree/packaging/debian_target_libraries.sh" "$kind" "$tree/build-$kind/debian/target" >/dev/null
      (cd "$tree" && cpack --preset "debian-$kind" >/dev/null)
      cp "$tree/build-$kind"/*.deb "$out/" ;;
  esac
done

cmake -DDIR="$out" -DVERSION="$version" -DDOWNLOAD_URL="$download" \
  -DHOMEPAGE="$homepage" -P "$tree/packaging/manifests.cmake"
rm -rf "$work"
(cd "$out" && cat SHA256SUMS)
