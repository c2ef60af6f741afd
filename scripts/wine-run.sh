#!/usr/bin/env bash
# Runs a Windows exe under Wine, headless, in the prefix named by WINEPREFIX
# (a private one under the temp folder by default). Exit codes pass through.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/attendance-link-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
exec wine "$@"
