#!/usr/bin/env bash
# The release files built a second time from the same source, in another
# folder, and compared byte for byte with the run's own: the release zip,
# the installer, Halvex.exe and the stand-in Halvex.dll (build/win32), and the
# two Debian packages (build/). The second build copies the checkout but for
# build/ and .git into build/second-build/source and builds there, so a path
# or a time that leaks into a file shows as a difference. Names each file
# that differs, and fails if any does.
#
#   second_build.sh VERSION
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
VERSION=$1

WORK=$ROOT/build/second-build
SOURCE=$WORK/source
rm -rf "$WORK"
mkdir -p "$SOURCE"
tar -C "$ROOT" --exclude=./build --exclude=./.git -cf - . | tar -C "$SOURCE" -xf - || exit 1

log "second build in $SOURCE"
(cd "$SOURCE" && cmake --preset win32 >"$WORK/win32.log" 2>&1 &&
    cmake --build --preset win32 --target release installer >>"$WORK/win32.log" 2>&1) ||
    { tail -n 30 "$WORK/win32.log"; echo "the second win32 build failed (log: $WORK/win32.log)"; exit 1; }
bash "$SOURCE/scripts/build-debs.sh" || { echo "the second build of the Debian packages failed"; exit 1; }

FILES=("win32/Halvex-$VERSION-win32.zip" "win32/Halvex-$VERSION-setup.exe" win32/Halvex.exe win32/Halvex.dll
    "halvex_${VERSION}_amd64.deb" "halvex_${VERSION}_i386.deb")
differ=()
for file in "${FILES[@]}"; do
    first=$ROOT/build/$file second=$SOURCE/build/$file
    if [ ! -f "$first" ] || [ ! -f "$second" ]; then
        echo "missing: $file ($([ -f "$first" ] || echo "not in the first build")$([ -f "$second" ] || echo "not in the second build"))"
        differ+=("$file")
    elif how=$(cmp "$first" "$second"); then
        echo "same:    $file ($(stat -c %s "$first") bytes)"
    else
        echo "differs: $file, from ${how##* differ: }"
        differ+=("$file")
    fi
done
[ ${#differ[@]} -eq 0 ] || { echo "not the same bytes from the second build: ${differ[*]}"; exit 1; }
