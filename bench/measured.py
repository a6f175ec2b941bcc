"""The figures measure.exe printed for each build, a line each as
scripts/lib.sh's measure_each_build collects them: `LABEL key=value ...`, or
the label and why that build was not measured."""
import re


def measured(lines, what=""):
    """Each measured build's label and figures; a build that was not measured
    is told of (`LABEL WHAT: why`) and passed over."""
    for line in lines.splitlines():
        label, rest = line.split(" ", 1)
        if "=" not in rest:
            print(f"{label}{what}: {rest}")
            continue
        yield label, {key: float(value) for key, value in re.findall(r"(\w+)=([0-9.]+)", rest)}
