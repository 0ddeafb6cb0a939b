# The one way a shell check says it cannot run here, sourced by every shell
# check (POSIX sh, bash alike):
#
#   skip REASON...
#
# prints "skipped: REASON" and exits with the status ctest hands every check as
# KAV_SKIPPED (tests/CMakeLists.txt), which it reports as skipped, and which
# ./test, having installed everything, fails. Run by hand, outside ctest, a
# check that cannot run fails.
skip() {
    echo "skipped: $*"
    exit "${KAV_SKIPPED:-1}"
}
