#!/bin/sh
# The output engine's rules call nothing of the system but through the
# operations of output_system.h and the interrupts of interrupts.h: every
# symbol that the rules' objects use and do not define themselves is one of
# those, or of the C++ run-time and the compiler's own (a sanitizer's, libgcc's
# arithmetic and the ARM EABI's helpers among them). A call of the system's (open,
# rename, stat, getpid, ...) fails the test, which names it.
# Usage: rules_symbols_test.sh NM OBJECT_LIST_FILE
set -eu
nm=$1
objects=$(cat "$2")
[ -n "$objects" ] || { echo "no objects listed in $2" >&2; exit 1; }
defined=$(mktemp)
trap 'rm -f "$defined"' EXIT
# shellcheck disable=SC2086
"$nm" --defined-only -C $objects | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
  sort -u >"$defined"
# shellcheck disable=SC2086
undefined=$("$nm" -u -C $objects | awk '/^ *U / { sub(/^ *U /, ""); print }' | sort -u)
# grep says 1 where every symbol is defined among the objects; 2 is an error.
status=0
outside=$(printf '%s\n' "$undefined" | grep -vxF -f "$defined") || status=$?
[ "$status" -le 1 ] || { echo "grep failed ($status)" >&2; exit 1; }
unknown=$(printf '%s\n' "$outside" | grep -vE \
  -e '^output_system::' -e '^interrupts::' \
  -e '^std::' -e '^(void |bool |char |int |unsigned |long )?std::' -e '^__gnu_cxx::' \
  -e '^operator (new|delete)' -e '^__cxa_' -e '^__gxx_personality' -e '^_Unwind_' \
  -e '^(typeinfo|vtable) for ' -e '^__cxxabiv1::' \
  -e '^mem(cpy|move|set|cmp|chr)$' -e '^strlen$' -e '^__stack_chk_(fail|fail_local|guard)$' \
  -e '^_GLOBAL_OFFSET_TABLE_$' -e '^\.TOC\.$' -e '^__dso_handle$' \
  -e '^__(asan|ubsan|sanitizer|lsan|msan|tsan)_' -e '^__sancov_' \
  -e '^___chkstk_ms$' -e '^__chkstk$' -e '^_ZSt' \
  -e '^__aeabi_' -e '^__x86\.get_pc_thunk\.' -e '^__[a-z]+[sdt][if][0-9]$' \
  -e '^$') || true
if [ -n "$unknown" ]; then
  echo "the rules call what is not an operation or an interrupt:" >&2
  printf '  %s\n' "$unknown" >&2
  exit 1
fi
count=$(printf '%s\n' "$outside" | grep -c '^output_system::' || true)
echo "the rules call the system through $count operations, and nothing else"
