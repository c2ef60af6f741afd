#!/usr/bin/env bash
# Builds the site package of a build and checks it: exactly the three
# programs, .env.example and the README in one folder (no test tools), the
# build's version, and the programs run from it. The .deb also holds the
# systemd unit and the link to /etc/attendance-link/.env, and its
# maintainer scripts parse; the zip unpacks into "Attendance Link", its
# text files have Windows line ends, and each exe carries its version
# information and application manifest.
#   check_package.sh <cpack> <build dir> <DEB|ZIP> <version> <wine launcher> [<windres>]
set -euo pipefail

cpack="$1" build="$2" generator="$3" version="$4" wine_run="$5" windres="${6:-}"
work="$build/package-check"
# shellcheck source=tests/package/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_folder "$work"

"$cpack" --config "$build/CPackConfig.cmake" -G "$generator" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G $generator"; }

# A Windows exe's version information (Properties > Details) and its
# application manifest, read back by windres from the exe itself.
check_resources() {  # exe, program
    local resources numbers
    resources="$("$windres" -J coff -O rc -i "$1")" || fail "windres cannot read the resources of $2.exe"
    numbers="$(tr . , <<<"$version"),0"
    for line in "FILEVERSION ${numbers//,/, }" "PRODUCTVERSION ${numbers//,/, }" \
        "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
        'VALUE "ProductName", "Attendance Link"' "VALUE \"OriginalFilename\", \"$2.exe\"" \
        'VALUE "FileDescription", "Attendance Link: ' '1 24 /* RT_MANIFEST */' \
        'level=""asInvoker""' '>UTF-8</activeCodePage>' \
        '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
        '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
        grep -qF "$line" <<<"$resources" || fail "$2.exe: no '$line' in its resources:"$'\n'"$resources"
    done
}

case "$generator" in
    DEB)
        deb="$work/attendance-link_${version}_$(dpkg --print-architecture).deb"
        [ -f "$deb" ] || fail "no $deb: $(ls "$work")"
        # Mode, name and link target of every entry but the folders.
        files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $2 = $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort)"
        expect_list "files of the .deb" "$files" "$(sort <<'LIST'
-rw-r--r-- ./lib/systemd/system/attendance-link-sync.service
lrwxrwxrwx ./opt/attendance-link/.env -> /etc/attendance-link/.env
-rw-r--r-- ./opt/attendance-link/.env.example
-rw-r--r-- ./opt/attendance-link/README.txt
-rwxr-xr-x ./opt/attendance-link/facultypush
-rwxr-xr-x ./opt/attendance-link/rosterpush
-rwxr-xr-x ./opt/attendance-link/sync
LIST
)"
        [ "$(dpkg-deb -f "$deb" Package)" = attendance-link ] || fail "package name $(dpkg-deb -f "$deb" Package)"
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
        dpkg-deb -f "$deb" Depends | grep -qw adduser || fail "no dependency on adduser, which postinst uses"

        dpkg-deb -e "$deb" "$work/control"
        for script in postinst prerm postrm; do
            [ -x "$work/control/$script" ] || fail "no executable $script"
            sh -n "$work/control/$script" || fail "$script does not parse"
        done

        root="$work/root"
        dpkg-deb -x "$deb" "$root"
        unit="$root/lib/systemd/system/attendance-link-sync.service"
        exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
        [ -x "$root$exec_start" ] || fail "the unit starts $exec_start, which the package does not hold"
        if command -v systemd-analyze >/dev/null; then
            # The program is not installed here: check the unit with a stand-in.
            mkdir -p "$work/unit"
            sed 's|^ExecStart=.*|ExecStart=/bin/true|' "$unit" >"$work/unit/attendance-link-sync.service"
            verdict="$(systemd-analyze verify "$work/unit/attendance-link-sync.service" 2>&1)" ||
                fail "systemd-analyze verify: $verdict"
            [ -z "$verdict" ] || fail "systemd-analyze verify: $verdict"
        fi
        # Monitoring may read status.json (made readable by all) without the
        # service's group, which reads .env and the log.
        for line in StateDirectoryMode=0751 UMask=0027; do
            grep -qx "$line" "$unit" || fail "the unit has no $line"
        done
        grep -q 'chmod 0751 "$state"' "$work/control/postinst" || fail "postinst leaves an old folder's mode"
        for program in sync rosterpush facultypush; do
            got="$("$root/opt/attendance-link/$program" --version)" || fail "$program --version failed"
            [[ "$got" == "$program $version "* ]] || fail "$program --version printed '$got'"
        done
        ;;
    ZIP)
        zip="$work/attendance-link-$version-win64.zip"
        [ -f "$zip" ] || fail "no $zip: $(ls "$work")"
        # Named like the folder the MSI installs into, so the same steps apply.
        top="Attendance Link"
        files="$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
        expect_list "files of the zip" "$files" "$(sort <<LIST
$top/.env.example
$top/README.txt
$top/facultypush.exe
$top/rosterpush.exe
$top/sync.exe
LIST
)"
        for text in README.txt .env.example; do
            lines="$(unzip -p "$zip" "$top/$text" | wc -l)"
            bare="$(unzip -p "$zip" "$top/$text" | grep -vc $'\r$' || true)"
            [ "$lines" -gt 0 ] && [ "$bare" -eq 0 ] || fail "$text: $bare of $lines lines without CR LF"
        done
        unzip -q "$zip" -d "$work"
        for program in sync rosterpush facultypush; do
            got="$("$wine_run" "$work/$top/$program.exe" --version | tr -d '\r')" || fail "$program.exe --version failed"
            [[ "$got" == "$program $version "* ]] || fail "$program.exe --version printed '$got'"
            check_resources "$work/$top/$program.exe" "$program"
        done
        ;;
    *)
        fail "unknown generator $generator"
        ;;
esac
echo "the $generator package holds what a site needs, version $version"
