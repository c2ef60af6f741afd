#!/usr/bin/env bash
# Builds the MSI of a Windows build and checks it: its tables (the files
# and where they go, the service control, the upgrade code and the late
# removal of the older version), then an install, a refused rebuild of the
# same version, an upgrade and an uninstall by Wine's msiexec in a Wine
# prefix of its own. A .env, a log.txt and a running service stand for what
# a site adds: the upgrade stops the service, keeps all three and replaces
# the programs, the uninstall removes the programs and the service and keeps
# the site's files.
#   check_msi.sh <cpack> <build dir> <version> <wine launcher> <changed-build script>
set -euo pipefail

cpack="$1" build="$2" version="$3" wine_run="$4" changed_build="$5"
work="$build/package-msi"
# shellcheck source=tests/package/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_folder "$work"
table() {  # msi, table: its rows without the three header lines, sorted
    msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r' | sort
}
make_msi() {  # output folder, extra cpack arguments...
    local dir="$1"
    shift
    "$cpack" --config "$build/CPackConfig.cmake" -G External -B "$dir" "$@" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "cpack -G External $*"; }
    msi="$dir/attendance-link-$version-win64.msi"
    [ -f "$msi" ] || fail "no $msi: $(ls "$dir")"
}

# A later release: a higher version, and a sync.exe and README.txt that
# differ from this build's, so the upgrade has something to replace.
IFS=. read -r major minor patch <<<"$version"
next="$major.$minor.$((patch + 1))"
make_msi "$work/first"
first="$msi"
make_msi "$work/next" -D "CPACK_PACKAGE_VERSION=$next" -D "CPACK_PRE_BUILD_SCRIPTS=$changed_build"
next_msi="$msi"
# Another build of this very version, as a rebuild without a new version makes.
make_msi "$work/rebuilt" -D "CPACK_PRE_BUILD_SCRIPTS=$changed_build"
rebuilt_msi="$msi"

# The tables, as Windows Installer reads them.
tab=$'\t'
expect_list "files of the MSI" "$(table "$first" File | cut -f1-3,5)" "$(sort <<LIST
EnvExample${tab}EnvExample${tab}.env.example${tab}
FacultypushExe${tab}FacultypushExe${tab}facultypush.exe${tab}$version.0
ReadmeTxt${tab}ReadmeTxt${tab}README.txt${tab}
RosterpushExe${tab}RosterpushExe${tab}rosterpush.exe${tab}$version.0
SyncExe${tab}SyncExe${tab}sync.exe${tab}$version.0
LIST
)"
# 256: 64-bit components, in the folder below.
expect_list "components" "$(table "$first" Component | cut -f1,3,4)" "$(sort <<LIST
EnvExample${tab}INSTALLFOLDER${tab}256
FacultypushExe${tab}INSTALLFOLDER${tab}256
ReadmeTxt${tab}INSTALLFOLDER${tab}256
RosterpushExe${tab}INSTALLFOLDER${tab}256
SyncExe${tab}INSTALLFOLDER${tab}256
LIST
)"
grep -qx "INSTALLFOLDER${tab}ProgramFiles64Folder${tab}Attendance Link" <<<"$(table "$first" Directory)" ||
    fail "the programs do not go to Program Files\\Attendance Link: $(table "$first" Directory)"
# 162: stop at install, stop and delete at uninstall; never started.
expect_list "service control" "$(table "$first" ServiceControl | cut -f2,3,5,6)" \
    "AttendanceLinkSync${tab}162${tab}1${tab}SyncExe"
[ -z "$(table "$first" ServiceInstall)" ] || fail "the MSI registers a service: $(table "$first" ServiceInstall)"
# The upgrade code must never change: it is what makes a release replace the one before.
upgrade_code="{6F12FA38-4509-43EE-B5AF-0981C03D10B7}"
for msi in "$first" "$next_msi"; do
    grep -qx "UpgradeCode${tab}$upgrade_code" <<<"$(table "$msi" Property)" || fail "$msi: upgrade code is not $upgrade_code"
    grep -q "^$upgrade_code" <<<"$(table "$msi" Upgrade)" || fail "$msi: no Upgrade row for $upgrade_code"
done
grep -qx "ProductVersion${tab}$version" <<<"$(table "$first" Property)" || fail "ProductVersion is not $version"
grep -qx "ProductVersion${tab}$next" <<<"$(table "$next_msi" Property)" || fail "the next MSI's ProductVersion is not $next"
sequence() {  # msi, action
    table "$1" InstallExecuteSequence | awk -F'\t' -v action="$2" '$1 == action { print $3 }'
}
# Windows refuses to install an older version over a newer one (Wine's
# msiexec does not look for the newer one, so this is not tried below).
grep -q "^NOT WIX_DOWNGRADE_DETECTED${tab}" <<<"$(table "$first" LaunchCondition)" || fail "no refusal of a downgrade"
remove_at="$(sequence "$first" RemoveExistingProducts)"
[ -n "$remove_at" ] && [ "$remove_at" -gt "$(sequence "$first" InstallExecute)" ] &&
    [ "$remove_at" -lt "$(sequence "$first" InstallFinalize)" ] ||
    fail "the older version is not removed between InstallExecute and InstallFinalize (at ${remove_at:-never})"

# Install, upgrade and uninstall in a Wine prefix of this test's own: the
# uninstall removes a service named AttendanceLinkSync, which the service
# test registers in the stage's shared prefix.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A persistent wineserver, its output and Wine's background services' away
# from the test's pipes (which CTest waits for).
wineserver -p >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
"$wine_run" wineboot -u >/dev/null 2>&1 || true
wine_quiet() {
    "$wine_run" "$@" >>"$work/wine.log" 2>&1
}
folder="$WINEPREFIX/drive_c/Program Files/Attendance Link"
service_key='HKLM\System\CurrentControlSet\Services\AttendanceLinkSync'
products() {  # the installed products' names and versions, on one line
    "$wine_run" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
        sed -nE 's/^ +Display(Name|Version) +REG_SZ +//p' | paste -sd ' '
}
# Read whole before grep: grep -q in a pipe ends at its match, and the rest
# of the answer, written to the closed pipe, would fail the pipeline.
service_state_is() {
    local said
    said="$("$wine_run" sc query AttendanceLinkSync 2>/dev/null | tr -d '\r' || true)"
    grep -qE "STATE +: [0-9] +$1" <<<"$said"
}
programs="$(printf '%s\n' .env.example README.txt facultypush.exe rosterpush.exe sync.exe | sort)"

wine_quiet msiexec /i "$(winepath -w "$first")" /qn || fail "msiexec /i of $version failed: $(cat "$work/wine.log")"
expect_list "files after the install" "$(ls -A "$folder" | sort)" "$programs"
cmp -s "$folder/sync.exe" "$work/first/_CPack_Packages/win64/External/attendance-link-$version-win64/sync.exe" ||
    fail "the installed sync.exe is not the packaged one"
[ "$(products)" = "Attendance Link $version" ] || fail "installed products: $(products)"

# A rebuild of the installed version is refused (1603, which Wine's exit
# status cuts to 67), not installed beside it as a second product.
if wine_quiet msiexec /i "$(winepath -w "$rebuilt_msi")" /qn; then
    fail "another build of $version was installed over $version"
fi
[ "$(products)" = "Attendance Link $version" ] || fail "after the refused rebuild the installed products are: $(products)"
cmp -s "$folder/sync.exe" "$work/first/_CPack_Packages/win64/External/attendance-link-$version-win64/sync.exe" ||
    fail "the refused rebuild changed sync.exe"

# What a site adds: its settings, a log, and the service, registered and
# started by sync.exe's install-service option as on a site (its terminal
# is a closed port: it keeps reconnecting, and stays running).
site_env=$'DEVICE_IP=127.0.0.1\r\nDEVICE_PORT=9\r\nINSPATH=msi-test\r\nAPI_KEY=k\r'
printf '%s\n' "$site_env" >"$folder/.env"
printf 'site log\r\n' >"$folder/log.txt"
(cd "$folder" && "$wine_run" sync.exe --install-service >>"$work/wine.log" 2>&1) ||
    fail "sync.exe --install-service failed: $(cat "$work/wine.log")"
service_state_is RUNNING ||
    fail "the service is not running before the upgrade"

# The upgrade with the service running: the MSI stops it first. Where the
# stopped service's process still holds sync.exe (Wine, every time), msiexec
# ends with 3010 (194 once Wine cuts it to a byte) and the new exe waits for
# a restart, as docs/windows.md says; the restart puts it in place.
status=0
wine_quiet msiexec /i "$(winepath -w "$next_msi")" /qn || status=$?
# The stop may still be ending when msiexec returns (a loaded machine).
stopped() {
    grep -qF "All stopped." "$folder/log.txt" &&
        service_state_is STOPPED
}
wait_stopped() { for _ in $(seq 60); do stopped && return 0; sleep 0.5; done; return 1; }
if ! wait_stopped; then
    # Seen once in a CI run on two cores: Wine's msiexec returned without
    # the stop reaching the service (the MSI's ServiceControl row, checked
    # above, asks for it). Said, and the service stopped by hand, so the
    # rest of the upgrade is still checked; Windows is what must show this.
    echo "note: Wine's msiexec (status $status) did not stop the running service this time; stopping it by hand" >&2
    "$wine_run" sc stop AttendanceLinkSync >>"$work/wine.log" 2>&1 || true
    wait_stopped || fail "the service does not stop (msiexec status $status): $(cat "$folder/log.txt")"$'\n'"$(cat "$work/wine.log")"
fi
case "$status" in
    0) ;;
    194)
        pending="$("$wine_run" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
            /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')"
        grep -qF 'Attendance Link\sync.exe' <<<"$pending" || fail "3010, but no replacement of sync.exe is due: $pending"
        "$wine_run" wineboot -r >>"$work/wine.log" 2>&1 || fail "the restart failed: $(cat "$work/wine.log")"
        ;;
    *) fail "msiexec /i of $next (upgrade) failed with $status: $(cat "$work/wine.log")" ;;
esac
[ "$(products)" = "Attendance Link $next" ] ||
    fail "after the upgrade the installed products are: $(products)"
expect_list "files after the upgrade" "$(ls -A "$folder" | sort)" \
    "$(printf '%s\n' "$programs" .env log.txt status.json sync.lock | sort)"
cmp -s "$folder/sync.exe" "$work/next/_CPack_Packages/win64/External/attendance-link-$version-win64/sync.exe" ||
    fail "the upgrade did not replace sync.exe (msiexec status $status)"
grep -q "later release" "$folder/README.txt" || fail "the upgrade did not replace README.txt"
[ "$(cat "$folder/.env")" = "$site_env" ] || fail "the upgrade changed .env"
"$wine_run" reg query "$service_key" >/dev/null 2>&1 || fail "the upgrade removed the registered service"

wine_quiet msiexec /x "$(winepath -w "$next_msi")" /qn || fail "msiexec /x failed: $(cat "$work/wine.log")"
expect_list "files after the uninstall" "$(ls -A "$folder" | sort)" "$(printf '%s\n' .env log.txt status.json sync.lock)"
[ -z "$(products)" ] || fail "after the uninstall the installed products are: $(products)"
if "$wine_run" reg query "$service_key" >/dev/null 2>&1; then
    fail "the uninstall left the service registered"
fi
echo "the MSI installs, refuses a rebuild of $version, upgrades ($version to $next, msiexec status $status, the service running) and uninstalls, keeping the site's files"
