#!/bin/sh
# Stands in for sudo in tests: records each command, one argument a line, in $FAKE_SUDO_LOG.
for a in "$@"; do printf '%s\n' "$a"; done >>"$FAKE_SUDO_LOG"
printf -- '--\n' >>"$FAKE_SUDO_LOG"
exit 0
