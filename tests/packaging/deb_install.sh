#!/usr/bin/env bash
# Installs the Debian package with apt, starts the installed program on a
# private X server, checks that its window names the installed desktop entry's
# window class, ends it with Esc, and removes the package again.
#
#   deb_install.sh DEB_DIR APP_ID   (DEB_DIR holds the one kav-rezidavez_*.deb)
#
# Runs as root behind tests/shared/needs, which skips it without root or the tools.
# Skips too when kav-rezidavez is already installed, rather
# than replace and then remove somebody's own copy.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../shared/skip.sh"
session_name=deb_install.sh
source "$here/../../tools/session.sh"

debs=("$(cd "$1" && pwd)"/kav-rezidavez_*.deb)
pkg=kav-rezidavez
app_id=$2

export DEBIAN_FRONTEND=noninteractive

if [[ ! -e ${debs[0]} ]]; then
    skip "no package was made"
fi

if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    skip "$pkg is already installed on this machine; remove it to run this test"
fi

work=$(mktemp -d)
# apt's download user reads the .deb from here.
chmod 755 "$work"
installed=0

cleanup() {
    local rc=$?
    stop_session
    if ((installed)); then
        apt-get remove -y -qq "$pkg" >/dev/null 2>&1 || rc=1
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*" >&2
    if [[ -s $work/app.log ]]; then
        echo "--- program output:" >&2
        cat "$work/app.log" >&2
    fi
    exit 1
}

# --- the package -----------------------------------------------------------------
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one ${pkg}_*.deb, found: ${debs[*]}"
cp "${debs[0]}" "$work/"
deb=$work/$(basename "${debs[0]}")
echo "package $(basename "$deb")"

dpkg-deb -f "$deb" Package Version Architecture Maintainer Section Depends
depends=$(dpkg-deb -f "$deb" Depends)
# These can only come from dpkg-shlibdeps reading the binary. Debian 13
# renamed some libraries for 64-bit time (libqt6core6t64).
for lib in libc6 libqt6widgets6 libqt6gui6 libqt6core6 libturbojpeg0; do
    grep -Eq "(^|, )$lib(t64)?( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Section) == graphics ]] || fail "Section is not graphics"
# A synopsis line, then the long text, each of its lines indented by exactly one space.
description=$(dpkg-deb -f "$deb" Description)
synopsis=$(head -n1 <<<"$description")
long=$(tail -n +2 <<<"$description")
[[ -n $synopsis && -n $long ]] || fail "Description lacks a synopsis or a long text: $description"
if grep -qxF " $synopsis" <<<"$long" || grep -qv '^ [^ ]' <<<"$long"; then
    fail "Description's long text repeats the synopsis or is not indented by one space: $description"
fi

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/$pkg \
         ./usr/share/applications/$app_id.desktop \
         ./usr/share/metainfo/$app_id.metainfo.xml \
         ./usr/share/icons/hicolor/16x16/apps/$app_id.png \
         ./usr/share/icons/hicolor/32x32/apps/$app_id.png \
         ./usr/share/icons/hicolor/scalable/apps/$app_id.svg; do
    grep -qxF "$f" <<<"$contents" || fail "$f is not in the package"
done

# --- install ---------------------------------------------------------------------
echo "== apt-get install ./$(basename "$deb")"
installed=1
(cd "$work" && apt-get install -y -qq "./$(basename "$deb")") >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
dpkg-query -W -f='${Status}' "$pkg" | grep -q 'install ok installed' || fail "$pkg is not installed after apt-get"
[[ -x /usr/bin/$pkg ]] || fail "/usr/bin/$pkg is missing or not executable"
echo "installed $(dpkg-query -W -f='${Package} ${Version}' "$pkg")"

# --- run -------------------------------------------------------------------------
start_xvfb "$work" || exit 1
unset WAYLAND_DISPLAY
echo "Xvfb on $DISPLAY"
start_viewer "/usr/bin/$pkg" "$work/app.log" || fail "the installed program showed no window"
wid=$viewer_window
echo "window $wid: $(xdotool getwindowname "$wid")"

sleep 1
viewer_ended && fail "the program ended by itself within a second of showing its window"

# The window carries the program's icon for taskbars and window switchers.
icon=$(xprop -id "$wid" _NET_WM_ICON)
grep -q 'Icon (32 x 32)' <<<"$icon" || fail "_NET_WM_ICON has no 32x32 image: ${icon:0:200}"
grep -q 'Icon (16 x 16)' <<<"$icon" || fail "_NET_WM_ICON has no 16x16 image: ${icon:0:200}"

# Docks and task switchers tie a window to its menu entry by WM_CLASS's class.
class=$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
entry_class=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$app_id.desktop")
echo "WM_CLASS class \"$class\", desktop entry StartupWMClass \"$entry_class\""
[[ -n $class && $class == "$entry_class" ]] \
    || fail "the window's WM_CLASS class \"$class\" is not the desktop entry's StartupWMClass \"$entry_class\""

quit_viewer || fail "Esc did not end the program with exit code 0"
echo "program exit code after Esc: 0"

# --- remove ----------------------------------------------------------------------
echo "== apt-get remove $pkg"
apt-get remove -y -qq "$pkg" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get remove failed"; }
installed=0
[[ ! -e /usr/bin/$pkg ]] || fail "/usr/bin/$pkg is still there after removal"
echo "removed"
