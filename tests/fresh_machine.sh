#!/usr/bin/env bash
# A first run on fresh Debian machines (12 by default, or 13). Each check gets
# a new root made by
# mmdebstrap with git alone, clones this repository's current branch into
# root's home (a private 0700 directory; only committed work is cloned),
# and runs there, as root, with a login's environment:
#   bare    CMake and g++ alone installed: the README's build command works,
#           and its test command fails, naming GoogleTest and its package;
#           after the README's apt-get line the same build passes.
#   readme  the README's Quick start lines word for word, its apt-get line
#           first, in a checkout where the least build of Getting it has
#           configured build without the tests, as a newcomer who read top
#           to bottom has it; then the suite again with
#           CCDMORPH_REQUIRE_PEERS=1, so that the apt-get line is known to
#           install every peer (and the tests to have run at all).
#   getting each block of commands of the README's Getting it word for word,
#           in a new root of its own (so that each installs all it needs),
#           and the installed ccdmorph converts the sample.
#   ci      .ci/run, timed.
# Not run by ctest: it needs root, mmdebstrap and the Debian mirror, and
# takes about ten minutes. The roots live in a temporary directory
# that is unmounted and removed at the end.
# Usage: tests/fresh_machine.sh [--debian 12|13] [bare|readme|getting|ci]...
#        (default: Debian 12, all four checks)
set -euo pipefail
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
branch=$(git -C "$repo" rev-parse --abbrev-ref HEAD)
debian=12
if [ "${1:-}" = --debian ]; then debian=${2:-}; shift $(($# < 2 ? 1 : 2)); fi
case $debian in
  12) suite=bookworm ;;
  13) suite=trixie ;;
  *) echo "fresh_machine.sh: --debian takes 12 or 13" >&2; exit 2 ;;
esac
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(bare readme getting ci)
if [ "$(id -u)" -ne 0 ]; then echo "fresh_machine.sh: run as root" >&2; exit 2; fi
if ! command -v mmdebstrap >/dev/null; then
  echo "fresh_machine.sh: needs mmdebstrap (apt-get install mmdebstrap)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ccdmorph-fresh.XXXXXX")
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" || umount -l "${mounts[i]}"
  done
  # Never follows a mount that is still there (the host's /dev).
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "=== a Debian $debian root with git"
mmdebstrap --variant=apt --include=git "$suite" "$work/debian.tar"

# Where the clone goes inside each new root: root's home there, a private
# (0700) directory as a user's home is.
checkout=root/ccdmorph

# new_root NAME: a root from the tarball, with proc and dev mounted and the
# branch cloned into $checkout; sets $root.
new_root() {
  root=$work/$1
  mkdir "$root"
  tar -C "$root" -xf "$work/debian.tar"
  git clone -q -b "$branch" "$repo" "$root/$checkout"
  mount -t proc proc "$root/proc"
  mounts+=("$root/proc")
  mount --bind /dev "$root/dev"
  mounts+=("$root/dev")
  # Pseudo-terminals, as a machine has them.
  mount --bind /dev/pts "$root/dev/pts"
  mounts+=("$root/dev/pts")
  # The certificates this machine trusts, an authority of its own network
  # among them where it has one, so that https (npm's registry) works in the
  # root as it does here; the local ones also in the folder from which
  # ca-certificates, when installed there, makes the bundle anew.
  if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    mkdir -p "$root/etc/ssl/certs"
    cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
  fi
  if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share"
    cp -r /usr/local/share/ca-certificates "$root/usr/local/share/"
  fi
}

# in_root COMMAND: runs COMMAND with bash in $checkout of $root, as
# root logged in there; nothing of this shell's environment goes in
# (node is told of the machine's certificates, as it is here).
in_root() {
  echo "--- $1"
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 SHELL=/bin/bash \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
    /bin/bash -c "cd /$checkout && $1" </dev/null
}

# A person's machine has sudo, and a person answers apt-get's question:
# here apt-get assumes yes and debconf asks nothing.
user_machine() {
  echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
  in_root "export DEBIAN_FRONTEND=noninteractive; apt-get -q update && apt-get -q install sudo debconf"
  in_root "echo 'debconf debconf/frontend select Noninteractive' | debconf-set-selections"
}

# The indented lines of the README's Quick start section.
readme_lines() {
  awk '/^## / { quick = ($0 == "## Quick start") }
       quick && /^    / { sub(/^    /, ""); print }' "$root/$checkout/README.md"
}

# The blocks of commands of the README's Getting it section, as they would
# be typed (a list item's indentation gone), each followed by a line "--".
getting_blocks() {
  awk '/^## / { getting = ($0 == "## Getting it") }
       getting && /^ *```sh$/ { block = 1; next }
       getting && block && /^ *```$/ { block = 0; print "--"; next }
       getting && block { sub(/^ +/, ""); print }' "$root/$checkout/README.md"
}

check_bare() {
  new_root bare
  user_machine
  in_root "apt-get -q install cmake g++"
  local lines
  mapfile -t lines < <(readme_lines)
  in_root "${lines[1]}"
  in_root "test -s sample.fit"
  local out status=0
  out=$(in_root "${lines[2]}" 2>&1) || status=$?
  echo "$out" | tail -n 30
  if [ "$status" -eq 0 ]; then echo "bare: the test command passed" >&2; return 1; fi
  grep -q "fits_tests cannot run: missing GoogleTest" <<<"$out"
  grep -q "sudo apt-get install libgtest-dev" <<<"$out"
  if grep -q "100% tests passed" <<<"$out"; then
    echo "bare: ctest reported success" >&2
    return 1
  fi
  # What the message says: install, and configure again (the test command
  # configures).
  in_root "${lines[0]}"
  in_root "${lines[2]}"
  echo "bare: the build works; the test command fails and names what is" \
    "missing, and passes once that is installed"
}

check_readme() {
  new_root readme
  user_machine
  local lines line
  mapfile -t lines < <(readme_lines)
  case ${lines[0]} in
    "sudo apt-get "*) ;;
    *) echo "readme: Quick start does not begin with its apt-get line" >&2; return 1 ;;
  esac
  # The least build's configure, whose cache keeps BUILD_TESTING off: the
  # test command must run the tests all the same.
  local least
  least=$(getting_blocks | grep -m1 -x -- 'cmake -S \. -B build -DBUILD_TESTING=OFF') ||
    { echo "readme: Getting it has no least build" >&2; return 1; }
  in_root "${lines[0]}"
  in_root "$least"
  for line in "${lines[@]:1}"; do in_root "$line"; done
  in_root "CCDMORPH_REQUIRE_PEERS=1 ctest --test-dir build --output-on-failure --no-tests=error"
  echo "readme: every Quick start line works, and every peer the tests name is installed"
}

check_getting() {
  local blocks line command commands=() n=0
  new_root getting0
  mapfile -t blocks < <(getting_blocks)
  for line in "${blocks[@]}"; do
    if [ "$line" != -- ]; then commands+=("$line"); continue; fi
    [ "$n" -eq 0 ] || new_root "getting$n"
    user_machine
    for command in "${commands[@]}"; do in_root "$command"; done
    in_root "cd /tmp && ccdmorph /$checkout/examples/sample.st4 sample.fit -v && test -s sample.fit"
    commands=()
    n=$((n + 1))
  done
  if [ "$n" -lt 2 ]; then echo "getting: $n blocks of commands, not the build and the packages" >&2; return 1; fi
  echo "getting: each of the $n blocks of Getting it works in a new root, and installs a ccdmorph that converts"
}

check_ci() {
  new_root ci
  local start=$SECONDS
  in_root "CI=true bash .ci/run"
  echo "ci: .ci/run passed on Debian $debian in $((SECONDS - start)) s"
}

for check in "${checks[@]}"; do
  case $check in
    bare | readme | getting | ci) echo "=== $check"; "check_$check" ;;
    *) echo "fresh_machine.sh: unknown check $check" >&2; exit 2 ;;
  esac
done
