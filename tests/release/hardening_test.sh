#!/usr/bin/env bash
# Checks that the build tree's program and library are hardened, from what
# the files themselves show (hardening-check cannot judge a static PIE: it
# reads only dynamic symbols).
#
#   elf READELF NM FORTIFY MARKING PROGRAM LIBRARY ARCHIVE...
#     PROGRAM and LIBRARY: position independent (type DYN), GNU_RELRO,
#     BIND_NOW, the stack protector's __stack_chk_fail and, with FORTIFY=1,
#     FORTIFY's __*_chk routines. The ARCHIVEs (the project's own code)
#     call the stack protector each, FORTIFY's routines together, and each
#     of their objects carries the control-flow MARKING where one is given
#     ("x86 feature: IBT, SHSTK"): the final link drops it where a C library
#     object lacks it, as Debian 12's crti.o does.
#   pe OBJDUMP PROGRAM LIBRARY
#     Both with ASLR, high-entropy ASLR and DEP, and importing only
#     Windows' own DLLs: the stack protector and FORTIFY are linked in.
set -euo pipefail
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# has_line FILE WHAT PATTERN TEXT: TEXT has a line matching PATTERN.
has_line() {
  grep -qE "$3" <<<"$4" || fail "$1: $2"
}

# fortify_routines SYMBOLS: the __*_chk routines among nm's SYMBOLS, less
# the stack protector's.
fortify_routines() {
  grep -E ' __[a-z0-9_]+_chk(@|$)' <<<"$1" | grep -v __stack_chk_fail || true
}

check_elf_file() {
  local readelf=$1 nm=$2 fortify=$3 file=$4 symbols
  has_line "$file" "not position independent (type DYN)" \
    '^ *Type: +DYN' "$("$readelf" -hW "$file")"
  has_line "$file" "no GNU_RELRO segment" '^ *GNU_RELRO ' "$("$readelf" -lW "$file")"
  has_line "$file" "not bound at start-up (BIND_NOW)" \
    '\((FLAGS|FLAGS_1)\) +.*\b(BIND_NOW|NOW)\b' "$("$readelf" -dW "$file")"
  symbols=$("$nm" "$file")
  has_line "$file" "no stack protector (__stack_chk_fail)" ' __stack_chk_fail(@|$)' "$symbols"
  if [ "$fortify" = 1 ]; then
    has_line "$file" "no FORTIFY routine (__*_chk)" . "$(fortify_routines "$symbols")"
  fi
}

check_elf() {
  local readelf=$1 nm=$2 fortify=$3 marking=$4 program=$5 library=$6
  local archive symbols all_symbols='' notes unmarked
  shift 6
  check_elf_file "$readelf" "$nm" "$fortify" "$program"
  check_elf_file "$readelf" "$nm" "$fortify" "$library"
  for archive in "$@"; do
    symbols=$("$nm" -A "$archive" 2>/dev/null)
    all_symbols+=$symbols$'\n'
    # 32-bit x86 position-independent code calls __stack_chk_fail_local.
    has_line "$archive" "calls no __stack_chk_fail" ' U __stack_chk_fail(_local)?$' "$symbols"
    if [ -n "$marking" ]; then
      # readelf -n names each object ("File: lib.a(x.o)"), then its notes.
      notes=$("$readelf" -nW "$archive")
      unmarked=$(awk -v marking="$marking" '
        /^File: / { if (name && !marked) print name; name = $2; marked = 0 }
        index($0, marking) { marked = 1 }
        END { if (name && !marked) print name }' <<<"$notes")
      [ -z "$unmarked" ] || fail "not marked \"$marking\": ${unmarked//$'\n'/ }"
    fi
  done
  # FORTIFY replaces only the calls whose buffer sizes the compiler knows,
  # which not every archive makes: the project's code as a whole must call
  # one.
  if [ "$fortify" = 1 ]; then
    has_line "the archives" "call no FORTIFY routine" ' U ' "$(fortify_routines "$all_symbols")"
  fi
}

check_pe() {
  local objdump=$1 file headers dll
  shift
  for file in "$@"; do
    headers=$("$objdump" -p "$file")
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
      has_line "$file" "no $flag" "^[[:space:]]+$flag\$" "$headers"
    done
    while read -r dll; do
      case ${dll,,} in
        kernel32.dll | advapi32.dll | msvcrt.dll | user32.dll | shell32.dll | ntdll.dll) ;;
        *) fail "$file: imports $dll, which Windows does not have" ;;
      esac
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  done
}

case ${1:-} in
  elf) shift; check_elf "$@" ;;
  pe) shift; check_pe "$@" ;;
  *) echo "usage: hardening_test.sh elf|pe ..." >&2; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "hardening_test: every check passed"
