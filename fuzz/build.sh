#!/bin/bash -eu
# Builds the fuzz targets as a fuzzing service's build script does: with the
# compilers and flags it hands over (CC, CXX, CFLAGS, CXXFLAGS,
# LIB_FUZZING_ENGINE), into $OUT, each target with its dictionary
# (TARGET.dict) and its seed corpus (TARGET_seed_corpus.zip) beside it; the
# CMake tree goes to $WORK. Where nothing is handed over: clang, libFuzzer with
# ASan and UBSan (as the fuzz preset builds), OUT=build/fuzz-out,
# WORK=build/fuzz-work.
#
#   [CC=... CXX=... CFLAGS=... CXXFLAGS=... LIB_FUZZING_ENGINE=...] fuzz/build.sh
SRC=$(cd "$(dirname "$0")/.." && pwd)
export CC=${CC:-clang} CXX=${CXX:-clang++}
OUT=${OUT:-$SRC/build/fuzz-out}
WORK=${WORK:-$SRC/build/fuzz-work}
mkdir -p "$OUT" "$WORK"

# A fresh cache each time, so that the flags handed over now are the ones
# used (the fuzz build reads them from the environment when it is configured).
cmake --fresh -S "$SRC" -B "$WORK" -DHALVEX_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$WORK" -j "$(nproc)"

while read -r target; do
    cp "$WORK/fuzz/$target" "$OUT/"
    [ ! -f "$SRC/fuzz/$target.dict" ] || cp "$SRC/fuzz/$target.dict" "$OUT/"
    rm -f "$OUT/${target}_seed_corpus.zip"
    (cd "$SRC/fuzz/corpus/$target" && cmake -E tar cf "$OUT/${target}_seed_corpus.zip" --format=zip -- *)
done <"$WORK/fuzz/targets.txt"
echo "fuzz targets in $OUT: $(tr '\n' ' ' <"$WORK/fuzz/targets.txt")"
