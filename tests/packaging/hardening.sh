#!/bin/sh
# Debian's hardening checker over the program in the package:
#
#   hardening.sh DEB_DIR CXX
#
# PIE, the stack protector, read-only relocations and binding at start-up must
# all be there. Two of its findings are guesses this program cannot settle:
# "Fortify Source functions" wants a call to one of the C library's checked
# functions, and the program makes no call whose buffer's size the compiler
# knows (its memcpy and memmove copy into memory from the heap, from Qt's and
# the C++ library's inline code), so its code is the same with the checks and
# without; "Stack clash protection" recognises only the probe loop of a stack
# allocation of variable size, which the program has none of. So the probes are
# read from the code here: on x86-64 no frame may take 4 KiB or more of stack
# in one step, and each page it takes must be touched as it is taken.
# Control-flow enforcement is asked for where the C library's start files,
# which the linker puts into every program, carry its marks: the program
# carries them only if every object in it does. Newer checkers also ask for
# AArch64's branch protection marks, which a program for another machine
# cannot carry.
set -eu
deb_dir=$1
cxx=$2
set -- "$deb_dir"/kav-rezidavez_*.deb
. "$(dirname "$0")/../shared/skip.sh"
[ -e "$1" ] || skip "no package was made"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$1" "$tree"
set -- --nofortify
for start in Scrt1.o crti.o crtn.o; do
    start=$("$cxx" -print-file-name="$start")
    if [ "$(uname -m)" != x86_64 ] || ! readelf -n "$start" | grep -q 'x86 feature: IBT, SHSTK'; then
        echo "not asked for control-flow enforcement: $start lacks its marks"
        set -- "$@" --nocfprotection
        break
    fi
done
if [ "$(uname -m)" != aarch64 ] && hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
    set -- "$@" --nobranchprotection
fi
hardening-check "$@" "$tree/usr/bin/kav-rezidavez"

[ "$(uname -m)" = x86_64 ] || exit 0
objdump -d --no-show-raw-insn "$tree/usr/bin/kav-rezidavez" | awk '
    function unprobed(at) { print " Stack clash protection: no, " at " takes 4 KiB or more unprobed"; bad = 1 }
    step != "" && !/(or|mov)[bwlq]? +\$0x0,(0x[0-9a-f]+)?\(%rsp\)/ { unprobed(step) }
    { step = "" }
    /sub +\$0x[0-9a-f]+,%rsp$/ {
        size = $NF; sub(/^\$0x/, "", size); sub(/,%rsp$/, "", size)
        if (length(size) > 4 || (length(size) == 4 && size != "1000")) unprobed($1)
        else if (size == "1000") { step = $1; probes++ }
    }
    END {
        if (bad) exit 1
        if (probes) print " Stack clash protection: yes, " probes " page(s) probed as taken"
        else print " Stack clash protection: no fixed frame of 4 KiB or more to probe"
    }'
