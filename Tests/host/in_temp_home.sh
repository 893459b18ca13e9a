#!/usr/bin/env bash
# Runs a command with HOME in a fresh temporary folder, removed afterwards, and the all-users
# settings file put back as it was (test_support.sh says why).
#
#   in_temp_home.sh COMMAND [ARGS...]
set -uo pipefail
. "$(dirname "$0")/test_support.sh" home
"$@"
