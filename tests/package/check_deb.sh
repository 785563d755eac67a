#!/usr/bin/env bash
# Builds the .deb from the build folder's install rules, lists it, and checks
# the installed layout and the desktop files in it. Exit 77 = skipped.
# Usage: check_deb.sh <build folder>
set -euo pipefail
build=$1
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
    echo "SKIP: dpkg-deb or dpkg-shlibdeps (package dpkg-dev) is missing"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/trimbo_*.deb)
echo "built $(basename "$deb")"
dpkg-deb --contents "$deb"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libqt6core6 libqt6widgets6 libsqlite3-0 qt6-qpa-plugins; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done

dpkg-deb --extract "$deb" "$work/root"
root=$work/root/usr
for path in bin/trimbo \
    share/applications/com.quellix.Trimbo.desktop \
    share/icons/hicolor/scalable/apps/com.quellix.Trimbo.svg \
    share/metainfo/com.quellix.Trimbo.metainfo.xml \
    share/man/man1/trimbo.1.gz \
    share/bash-completion/completions/trimbo; do
    [[ -f $root/$path ]] || fail "missing /usr/$path"
done
[[ -d $root/share/trimbo/languages ]] || fail "missing /usr/share/trimbo/languages/"
[[ -x $root/bin/trimbo ]] || fail "/usr/bin/trimbo is not executable"
# Nothing of the tests or benchmarks is shipped.
extra=$(find "$work/root" -type f | grep -v -e /usr/bin/trimbo -e /usr/share/ || true)
[[ -z $extra ]] || fail "unexpected files: $extra"

grep -qx 'Exec=trimbo' "$root/share/applications/com.quellix.Trimbo.desktop" || fail "Exec is not trimbo"
grep -qx 'Categories=Utility;System;' "$root/share/applications/com.quellix.Trimbo.desktop" \
    || fail "Categories are not Utility;System;"
# The menu finds the icon by the name the theme folder holds.
grep -qx 'Icon=com.quellix.Trimbo' "$root/share/applications/com.quellix.Trimbo.desktop" \
    || fail "Icon does not name the installed icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/share/applications/com.quellix.Trimbo.desktop" \
        | grep -v ': hint: ' | grep . && fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root/share/metainfo/com.quellix.Trimbo.metainfo.xml" \
        || fail "appstreamcli validate"
fi
if command -v man >/dev/null; then
    MANWIDTH=80 man --warnings -l "$root/share/man/man1/trimbo.1.gz" 2>"$work/man.err" >/dev/null
    [[ ! -s $work/man.err ]] || fail "man page warnings: $(cat "$work/man.err")"
fi
# The packaged binary runs and finds its libraries. Its whole output is read
# first: a pipe closed early (head, grep -q) would end it with SIGPIPE.
usage=$(QT_QPA_PLATFORM=offscreen "$root/bin/trimbo" --help) || fail "the packaged binary failed: $?"
[[ ${usage%%$'\n'*} == 'Trimbo 3.0.4' ]] || fail "the packaged binary does not print its usage"
exit $failed
