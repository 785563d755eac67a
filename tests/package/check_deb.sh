#!/usr/bin/env bash
# Builds the .deb from the build folder's install rules and checks it as a
# Debian packager would: lintian (pedantic), hardening-check, the desktop entry
# and AppStream validators, the icons, licence and changelogs, then installs it
# into a scratch root and runs the installed binary on a fixture home.
# Exit 77 = skipped (a tool is missing; scripts/bootstrap installs them all).
# Usage: check_deb.sh <build folder>
set -euo pipefail
build=$1
for tool in dpkg-deb dpkg-shlibdeps lintian hardening-check desktop-file-validate appstreamcli file sqlite3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (scripts/bootstrap installs it)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/trimbo_*.deb)
echo "built $(basename "$deb")"
dpkg-deb --contents "$deb"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

version=$(dpkg-deb --field "$deb" Version)
upstream=${version%-*}
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libqt6core6 libqt6widgets6 libsqlite3-0 qt6-qpa-plugins; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done
# The description is read on 80-column terminals.
description=$(dpkg-deb --field "$deb" Description)
long=$(awk 'length > 80' <<<"$description")
[[ -z $long ]] || fail "description lines over 80 columns: $long"
for claim in 'never touches credential stores' 'refuses to work on a program that is running'; do
    [[ $(tr -s ' \n' '  ' <<<"$description") == *"$claim"* ]] || fail "the description does not say it $claim"
done

# Every tag lintian shows counts, info and pedantic ones too; what is true of a
# package made outside Debian is overridden in the package, with its reason.
lintian --pedantic --display-experimental --display-info --tag-display-limit 0 "$deb" \
    >"$work/lintian.log" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian.log" | grep . \
    && fail "lintian reports the tags above"

dpkg-deb --extract "$deb" "$work/root"
root=$work/root/usr
id=com.quellix.Trimbo
for path in bin/trimbo \
    share/applications/$id.desktop \
    share/icons/hicolor/scalable/apps/$id.svg \
    share/metainfo/$id.metainfo.xml \
    share/man/man1/trimbo.1.gz \
    share/bash-completion/completions/trimbo \
    share/doc/trimbo/copyright \
    share/doc/trimbo/changelog.gz \
    share/doc/trimbo/changelog.Debian.gz; do
    [[ -f $root/$path ]] || fail "missing /usr/$path"
done
[[ -x $root/bin/trimbo ]] || fail "/usr/bin/trimbo is not executable"
# Nothing of the tests or benchmarks is shipped.
extra=$(find "$work/root" -type f | grep -v -e /usr/bin/trimbo -e /usr/share/ || true)
[[ -z $extra ]] || fail "unexpected files: $extra"

# Debian 12's C start-up files carry no control-flow marking, so no binary
# linked there can show it; everything else must be present.
hardening-check --nocfprotection "$root/bin/trimbo" || fail "hardening-check"

for size in 16 24 32 48 64 128 256; do
    icon=$root/share/icons/hicolor/${size}x$size/apps/$id.png
    file --brief "$icon" | grep -q "^PNG image data, $size x $size," \
        || fail "no $size x $size PNG icon: $(file --brief "$icon")"
done

desktop=$root/share/applications/$id.desktop
grep -qx 'Exec=trimbo' "$desktop" || fail "Exec is not trimbo"
grep -qx 'Categories=Utility;' "$desktop" || fail "Categories are not Utility;"
# The menu finds the icon by the name the theme folder holds.
grep -qx "Icon=$id" "$desktop" || fail "Icon does not name the installed icon"
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[[ -z $validation ]] || fail "desktop-file-validate: $validation"

metainfo=$root/share/metainfo/$id.metainfo.xml
validation=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) \
    || fail "appstreamcli validate: $validation"
grep -E '^[EWIP]: ' <<<"$validation" && fail "appstreamcli reports the hints above"
grep -q "<release version=\"$upstream\" date=" "$metainfo" || fail "the metainfo lacks release $upstream"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" \
    || fail "the metainfo does not state the licence"

copyright=$root/share/doc/trimbo/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not machine-readable"
grep -qx 'License: GPL-3+' "$copyright" || fail "the copyright file does not state Trimbo's licence"
for library in 'Qt 6' 'SQLite' 'OpenSSL' 'TinyXML-2' 'zlib' 'bzip2' 'xz' 'spdlog' 'fmt'; do
    grep -q "^  $library" "$copyright" || fail "the copyright file does not name $library"
done
# Read whole first: a reader that stops early (head, grep -q) would end zcat
# with SIGPIPE once a changelog outgrows one write.
changelog=$(zcat "$root/share/doc/trimbo/changelog.Debian.gz") || changelog=
[[ ${changelog%%$'\n'*} == "trimbo ($version) "* ]] \
    || fail "changelog.Debian.gz does not begin with version $version"
changelog=$(zcat "$root/share/doc/trimbo/changelog.gz") || changelog=
grep -q "^## $upstream - " <<<"$changelog" || fail "the upstream changelog does not list $upstream"

if command -v man >/dev/null; then
    MANWIDTH=80 man --warnings -l "$root/share/man/man1/trimbo.1.gz" 2>"$work/man.err" >/dev/null
    [[ ! -s $work/man.err ]] || fail "man page warnings: $(cat "$work/man.err")"
fi

# Installed by dpkg into a scratch root where dpkg may do that (as root), so
# its own bookkeeping is checked too; else the extracted tree stands in.
installed=$work/root
if [[ $(id -u) -eq 0 ]]; then
    installed=$work/scratch
    mkdir -p "$installed/var/lib/dpkg/updates" "$installed/var/lib/dpkg/info"
    touch "$installed/var/lib/dpkg/status"
    # The libraries are the host's; the scratch root only holds Trimbo.
    if dpkg --root="$installed" --force-depends --log=/dev/null --install "$deb" >"$work/dpkg.log" 2>&1; then
        dpkg --root="$installed" --status trimbo | grep -qx 'Status: install ok installed' \
            || fail "dpkg does not record the package as installed"
    else
        fail "dpkg --install: $(cat "$work/dpkg.log")"
    fi
fi
trimbo=$installed/usr/bin/trimbo

# The installed binary runs and finds its libraries. Its whole output is read
# first: a pipe closed early (head, grep -q) would end it with SIGPIPE.
usage=$(QT_QPA_PLATFORM=offscreen "$trimbo" --help) || fail "the installed binary failed: $?"
[[ ${usage%%$'\n'*} == "Trimbo $upstream" ]] || fail "the installed binary does not print its usage"

# /list on a home with one Firefox profile, never the real home.
home=$work/home
profile=$home/.mozilla/firefox/abc.default-release
mkdir -p "$profile"
printf '[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n' \
    >"$home/.mozilla/firefox/profiles.ini"
touch "$profile/prefs.js"
sqlite3 "$profile/places.sqlite" "CREATE TABLE places(url TEXT); INSERT INTO places VALUES ('https://example.org/');"
mkdir -m 700 "$home/run"
# In a process namespace of its own where one is allowed, so that a browser
# open on this machine is not listed as running.
isolate=("$(dirname "$0")/../support/own_processes.sh")
"${isolate[@]}" true >/dev/null || isolate=()
listing=$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen "${isolate[@]}" "$trimbo" /list 2>&1) \
    || fail "the installed trimbo /list failed: $listing"
grep -qE '^Firefox( +\(running\))?$' <<<"$listing" \
    && grep -q '^    default-release  .* 1 databases, ' <<<"$listing" \
    || fail "the installed trimbo /list does not show the fixture's profile: $listing"

# The weekly background run's user units: the service starts the packaged binary.
for unit in trimbo-compact.service trimbo-compact.timer; do
    [[ -f $root/share/systemd/user/$unit ]] || fail "missing /usr/share/systemd/user/$unit"
done
grep -qx 'ExecStart=/usr/bin/trimbo --scheduled' "$root/share/systemd/user/trimbo-compact.service" \
    || fail "the service does not start /usr/bin/trimbo --scheduled"
if command -v systemd-analyze >/dev/null; then
    # Verified beside the extracted binary, since /usr/bin/trimbo is not installed here;
    # systemd-analyze warns of unknown keys without failing, so any output fails.
    mkdir "$work/units"
    sed "s|^ExecStart=/usr/bin/trimbo|ExecStart=$root/bin/trimbo|" \
        "$root/share/systemd/user/trimbo-compact.service" >"$work/units/trimbo-compact.service"
    cp "$root/share/systemd/user/trimbo-compact.timer" "$work/units/"
    verified=$(systemd-analyze verify --man=no "$work/units/trimbo-compact.timer" \
        "$work/units/trimbo-compact.service" 2>&1) || fail "systemd-analyze verify: $verified"
    [[ -z $verified ]] || fail "systemd-analyze verify: $verified"
fi

if [[ $installed == "$work/scratch" ]]; then
    dpkg --root="$installed" --log=/dev/null --purge trimbo >"$work/dpkg.log" 2>&1 \
        || fail "dpkg --purge: $(cat "$work/dpkg.log")"
    left=$(find "$installed/usr" -mindepth 1 2>/dev/null || true)
    [[ -z $left ]] || fail "removing the package left: $left"
fi
exit $failed
