#!/usr/bin/env bash
# Runs a Windows program of the build under Wine: wine-run.sh 64|32 program...
# Each has one prefix of the build's own (build/wineprefix64, or
# build/wineprefix32 with its 32-bit part), made by the run's set-ups, which
# also give the run's X display; where one of them could not be made, the
# program skips with its reason (tests/fixtures/fixture.sh). Where Wine is
# not installed at all, it skips saying so.
bits=$1; shift
source "$(dirname "$0")/../scripts/lib.sh"
need_packages wine64
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix$bits}"
# wine64 starts i686 programs too, through the 32-bit loader.
exec "$ROOT/tests/fixtures/fixture.sh" --needs "display,wine$bits" "$WINE64" "$@"
