#!/usr/bin/env bash
# Builds the release of the commit checked out twice, as two packagers
# would, and requires the same bytes of every artifact
# (reproducible-builds.org): each build in a clone of its own, at another
# depth of folders, the second after the first (another time), cloned and
# made under umask 002 instead of 022, in the time zone Asia/Tokyo instead
# of UTC, with a German locale instead of C.UTF-8. Then checks the first
# build's artifacts one by one (tests/release/release_test.py: dates, owners,
# modes, checksums and manifests). Where two differ, diffoscope names the
# difference, if it is installed.
# Usage: packaging/reproducible.sh [debian|windows|arm64|armhf]...
#   (the kinds of packaging/release.sh; default: debian windows)
set -euo pipefail
checkout=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$checkout" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/ccdmorph-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A German locale, made in the work folder (glibc reads it through LOCPATH)
# where the locale sources are installed (Debian: locales).
locale=C
if command -v localedef >/dev/null &&
   localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1; then
  locale=de_DE.UTF-8
fi

# release DIR UMASK ENV...: clones the commit into DIR/ccdmorph and makes
# its release in DIR/out, under UMASK and the environment ENV.
release() {
  local dir=$1 mask=$2
  shift 2
  mkdir -p "$dir"
  (umask "$mask"
   git clone -q --no-checkout "$checkout" "$dir/ccdmorph"
   git -C "$dir/ccdmorph" checkout -q --detach "$commit"
   env "$@" "$dir/ccdmorph/packaging/release.sh" "$dir/out" "${kinds[@]}")
}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(debian windows)

echo "=== first build: umask 022, UTC, C.UTF-8"
release "$work/a" 022 TZ=UTC LC_ALL=C.UTF-8
echo "=== second build: umask 002, Asia/Tokyo, $locale, another folder"
release "$work/second/build/of/the/release" 002 TZ=Asia/Tokyo LC_ALL=$locale \
  LOCPATH="$work/locales"

first=$work/a/out
second=$work/second/build/of/the/release/out
status=0
while read -r name; do
  if ! cmp -s "$first/$name" "$second/$name"; then
    echo "differs: $name" >&2
    status=1
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$first/$name" "$second/$name" | head -n 200 >&2 || true
    fi
  fi
done < <(cd "$first" && find . -type f -printf '%P\n' | sort)
diff <(cd "$first" && find . -printf '%P\n' | sort) \
  <(cd "$second" && find . -printf '%P\n' | sort) >&2 || status=1
[ "$status" -eq 0 ] || { echo "reproducible.sh: the two builds differ" >&2; exit 1; }
echo "=== the same bytes, every artifact:"
cat "$first/SHA256SUMS"

version=$(sed -n 's/^ccdmorph-\(.*\)\.tar\.gz$/\1/p' <(cd "$first" && ls ccdmorph-*.tar.gz))
/usr/bin/python3 "$checkout/tests/release/release_test.py" "$first" "$version" \
  "${SOURCE_DATE_EPOCH:-$(git -C "$checkout" log -1 --format=%ct "$commit")}"
