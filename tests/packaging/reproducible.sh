#!/usr/bin/env bash
# Builds the Debian package twice, from two copies of the source tree in two
# folders of different names and depths, each with its build folder inside it
# as the presets have it, the second build starting at least 65 s after the
# first, with one SOURCE_DATE_EPOCH, and checks that the two packages, and the
# programs before stripping, are the same bytes. Where they are not, it says
# which file differs and where.
#
#   reproducible.sh SOURCE_DIR BUILD_DIR WORK_DIR CXX BUILD_TYPE [CMAKE OPTION...]
#
# BUILD_DIR is the build this check belongs to, left out of the copies with
# every other build* folder. ccache is kept out: a cached object would make
# the second build a copy of the first.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$2
work=$3
cxx=$4
build_type=$5
options=("${@:6}")
export CCACHE_DISABLE=1
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
# Any two builds further apart than this differ in every time stamp a clock
# would put into them, to the minute.
apart=65

rm -rf "$work"
mkdir -p "$work"
exclude=(--exclude-vcs --exclude='./build*')
relative=$(realpath --relative-to="$source_dir" "$build_dir")
[[ $relative == ../* ]] || exclude+=(--exclude="./$relative")

# build NAME SOURCE [TAR OPTION]: copy the tree to SOURCE, build the package
# in SOURCE/build, and leave it and the program in $work/NAME.
build() {
    local name=$1 src=$2 bin=$2/build
    mkdir -p "$src" "$work/$name"
    tar -C "$source_dir" "${exclude[@]}" -cf - . | tar -C "$src" "${@:3}" -xf -
    cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$build_type" \
        -DBUILD_TESTING=OFF "${options[@]}" >"$work/$name/build.log" 2>&1 \
        && cmake --build "$bin" >>"$work/$name/build.log" 2>&1 \
        && cpack -G DEB --config "$bin/CPackConfig.cmake" -B "$work/$name/deb" >>"$work/$name/build.log" 2>&1 \
        || { echo "the build in $bin failed:"; tail -40 "$work/$name/build.log"; exit 1; }
    cp "$bin/kav-rezidavez" "$work/$name/"
    cp "$work/$name"/deb/kav-rezidavez_*.deb "$work/$name/package.deb"
    echo "$name: built in $bin at $(date -u +%T)"
}

start=$(date +%s)
build first "$work/a/kav-rezidavez"
# The second copy's files carry the time of copying, not the tree's.
wait_for=$((start + apart - $(date +%s)))
((wait_for <= 0)) || sleep "$wait_for"
build second "$work/second-folder/x/src" -m

# where A B: the first differing bytes of two files and, for programs, the
# section holding the first and the strings in one and not the other.
where() {
    cmp -l "$1" "$2" | head -5 || true
    readelf -h "$1" >/dev/null 2>&1 || return 0
    local at name offset size
    at=$(cmp "$1" "$2" | awk '{ sub(",", "", $5); print $5 - 1 }' || true)
    while read -r name offset size; do
        if ((at >= 0x$offset && at < 0x$offset + 0x$size)); then echo "in section $name"; fi
    done < <(readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ][^ ]*\) *[^ ]* *[0-9a-f]* \([0-9a-f]*\) \([0-9a-f]*\) .*/\1 \2 \3/p')
    diff <(strings -a "$1" | sort -u) <(strings -a "$2" | sort -u) | head -10 || true
}

status=0
for file in kav-rezidavez package.deb; do
    if cmp -s "$work/first/$file" "$work/second/$file"; then
        echo "same: $file ($(sha256sum <"$work/first/$file" | cut -c1-16))"
        continue
    fi
    status=1
    echo "DIFFERENT: $file"
    where "$work/first/$file" "$work/second/$file"
done
if ((status)); then
    # What inside the packages differs: the entries' names, owners, modes and
    # times, then each file.
    for name in first second; do
        dpkg-deb --fsys-tarfile "$work/$name/package.deb" | tar -tv --full-time >"$work/$name/listing"
        dpkg-deb -R "$work/$name/package.deb" "$work/$name/unpacked"
    done
    diff "$work/first/listing" "$work/second/listing" || true
    (cd "$work/first/unpacked" && find . -type f) | sort | while read -r file; do
        cmp -s "$work/first/unpacked/$file" "$work/second/unpacked/$file" && continue
        echo "DIFFERENT in the package: $file"
        where "$work/first/unpacked/$file" "$work/second/unpacked/$file"
    done
fi
exit "$status"
