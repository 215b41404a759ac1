# shellcheck shell=sh
# within SECONDS CMD...: waits until CMD succeeds, giving up after SECONDS;
# a bound on a program that never gets there, not a measure of it.
# The QEMU test's guests and the swap benchmark's share it. Its count has a
# name of its own: sh has no local variables, and a CMD that set a count of
# the same name (a loop over n) would end the wait at its first failure.
within() {
  within_tenths=$(($1 * 10))
  shift
  until "$@"; do
    [ "$within_tenths" -gt 0 ] || return 1
    within_tenths=$((within_tenths - 1))
    sleep 0.1
  done
}
