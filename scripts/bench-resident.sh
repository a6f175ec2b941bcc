#!/usr/bin/env bash
# Puts the start-up entry's costs on record, on this machine and this Wine,
# in one run: the resident process (Halvex.exe /clock:183 /quiet /startup,
# after its guard time) against its floor, a bare hidden window with a
# message loop built with the same flags (bench/resident_floor.cpp): working
# set, handle count and CPU time over an idle spell, each as a ratio; and what
# the guard adds at logon: the time to the guarded write's result against a
# plain /clock: run to its end. x86_64 under wine64, and the shipped i686
# build where 32-bit programs run natively. Prints figures, enforces no budget.
#   bash scripts/bench-resident.sh [RUNS] [IDLE_SECONDS]   (default 5 and 10)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
RUNS=${1:-5}
IDLE=${2:-10}

bench_windows_setup

rows() {  # build-dir label
    echo "$2 $(measure resident "$RUNS" "$IDLE" "Z:$1/Halvex.exe" "Z:$1/resident_floor.exe" | paste -sd' ')" \
        "$(measure entry $((RUNS * 4 + 1)) "Z:$1/Halvex.exe")"
}
results=$(measure_each_build rows)

/usr/bin/python3 - "$results" "$RUNS" "$IDLE" <<'PY'
import sys
sys.path.insert(0, "bench")
from measured import measured
results, runs, idle = sys.argv[1:]
print(f"{'':<46} {'Halvex':>10} {'hidden-window floor':>20} {'ratio':>7}")
for arch, v in measured(results):
    for what, key, unit in [("working set", "kib", "KiB"), ("handles", "handles", ""),
                            (f"CPU time over {idle} s idle", "cpu_ms", "ms")]:
        ours, floor = v[f"r0_{key}"], v[f"r1_{key}"]
        # Both idle processes may take no measurable CPU time: equal, not undefined.
        ratio = ours / floor if floor else (1.0 if ours == 0 else float("inf"))
        print(f"{arch + ' ' + what + ', median of ' + runs:<46} {ours:>7.2f} {unit:<3}"
              f" {floor:>16.2f} {unit:<3} {ratio:>6.2f}")
    plain, guarded = v["plain_ms"], v["guarded_ms"]
    print(f"{arch + ' logon: /clock: to its end':<46} {plain:>7.1f} ms")
    print(f"{arch + ' logon: /startup to its result':<46} {guarded:>7.1f} ms   the guard adds {guarded - plain:.1f} ms")
PY
