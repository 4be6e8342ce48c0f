#!/bin/sh
# Stands in for pkexec in tests: runs `install` for real (into the test's temporary root) and
# only records every other command, one argument a line, in $FAKE_PKEXEC_LOG.
case "$1" in
*/install) exec "$@" ;;
esac
for a in "$@"; do printf '%s\n' "$a"; done >>"$FAKE_PKEXEC_LOG"
printf -- '--\n' >>"$FAKE_PKEXEC_LOG"
exit 0
