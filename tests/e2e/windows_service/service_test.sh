#!/usr/bin/env bash
# sync.exe as a Windows service under Wine's Service Control Manager, the way
# an operator uses it: --install-service, net start, log.txt beside the exe,
# net stop with the stop lines logged, a start-up failure reported to the
# manager, --uninstall-service of a running service. Wine keeps no recovery
# options (restart after a failure), so those are not checked here.
#   service_test.sh <sync.exe> <wine launcher>
# Run in the prefix of the Windows test stage (WINEPREFIX), whose wineserver
# is kept running: a service's process ends with its wineserver.
set -euo pipefail

sync_exe="$(realpath "$1")"
wine_run="$(realpath "$2")"
service=AttendanceLinkSync
site="$(mktemp -d "${TMPDIR:-/tmp}/service-test.XXXXXX")"
cp "$sync_exe" "$site/sync.exe"
log="$site/log.txt"

# The first failure ends the test: the later steps build on the earlier.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Runs sync.exe in the site folder; sets $status and $output.
run_sync() {
    status=0
    output="$(cd "$site" && "$wine_run" sync.exe "$@" 2>&1)" || status=$?
}
expect_sync() {  # expected status, text the output must hold, arguments...
    local want_status="$1" want_text="$2"
    shift 2
    run_sync "$@"
    [ "$status" -eq "$want_status" ] || fail "sync.exe $*: status $status, expected $want_status: $output"
    grep -qF -- "$want_text" <<<"$output" || fail "sync.exe $*: no '$want_text' in: $output"
}
query() { "$wine_run" sc.exe query "$service" 2>&1 | tr -d '\r' || true; }
wait_for() {  # seconds, description, command...
    local seconds="$1" what="$2"
    local deadline=$((SECONDS + seconds))
    shift 2
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what within $seconds s"
        sleep 0.25
    done
}
state_is() { query | grep -qE "STATE +: [0-9] +$1"; }
log_holds() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }
cleanup() {
    (cd "$site" && "$wine_run" sync.exe --uninstall-service >/dev/null 2>&1) || true
    rm -rf "$site"
}
trap cleanup EXIT

# A service left by an earlier run that failed would make install fail.
(cd "$site" && "$wine_run" sync.exe --uninstall-service >/dev/null 2>&1) || true

echo "-- refusals"
expect_sync 1 "no service named $service is installed" --uninstall-service
expect_sync 2 "is for the Service Control Manager" --service
expect_sync 2 "--install-service takes no other arguments" --install-service --status

echo "-- install"
printf 'DEVICE_IP=127.0.0.1\nDEVICE_PORT=9\nINSPATH=service-test\nAPI_KEY=k\n' >"$site/.env"
expect_sync 0 "installed the service $service" --install-service
config="$("$wine_run" reg.exe query "HKLM\\System\\CurrentControlSet\\Services\\$service" 2>&1 | tr -d '\r' || true)"
site_windows="Z:$(tr / '\\' <<<"$site")"
for want in "ImagePath    REG_SZ    \"$site_windows\\sync.exe\" --service" "Start    REG_DWORD    0x2" \
            "ObjectName    REG_SZ    LocalSystem"; do
    grep -qF -- "$want" <<<"$config" || fail "service configuration lacks '$want': $config"
done
expect_sync 1 "is installed already" --install-service

echo "-- start and stop"
"$wine_run" net.exe start "$service" >/dev/null 2>&1 || fail "net start $service"
wait_for 30 "the service running" state_is RUNNING
# Started by the manager in System32, it writes its log beside the exe.
wait_for 30 "the workers started, logged in the exe's folder" log_holds "Started threads for device 127.0.0.1"
"$wine_run" net.exe stop "$service" >/dev/null 2>&1 || fail "net stop $service"
wait_for 30 "the service stopped" state_is STOPPED
query | grep -qE "WIN32_EXIT_CODE +: 0 " || fail "a stop is not reported as a clean exit: $(query)"
log_holds "Stopping all threads..." || fail "no stop line in the log: $(tail -n 3 "$log")"
tail -n 1 "$log" | grep -qF "All stopped." || fail "the log does not end with 'All stopped.': $(tail -n 3 "$log")"

echo "-- a start-up failure is reported to the manager"
: >"$log"
printf 'INSPATH=service-test\n' >"$site/.env"
"$wine_run" net.exe start "$service" >/dev/null 2>&1 || true
wait_for 30 "the service stopped after its start-up failure" state_is STOPPED
log_holds "No DEVICE_IP set in .env" || fail "no start-up failure in the log: $(cat "$log")"
# ERROR_SERVICE_SPECIFIC_ERROR with sync's exit status 1: what recovery acts on.
query | grep -qE "WIN32_EXIT_CODE +: 1066 " || fail "the failure is not reported as an error: $(query)"
query | grep -qE "SERVICE_EXIT_CODE +: 1 " || fail "the failure's exit status is not 1: $(query)"

echo "-- uninstall stops a running service first"
: >"$log"
printf 'DEVICE_IP=127.0.0.1\nDEVICE_PORT=9\nINSPATH=service-test\nAPI_KEY=k\n' >"$site/.env"
"$wine_run" net.exe start "$service" >/dev/null 2>&1 || fail "net start $service"
wait_for 30 "the workers started again" log_holds "Started threads for device 127.0.0.1"
expect_sync 0 "removed the service $service" --uninstall-service
log_holds "All stopped." || fail "uninstall did not stop the service: $(tail -n 3 "$log")"
if "$wine_run" sc.exe query "$service" >/dev/null 2>&1; then fail "the service is still there: $(query)"; fi
echo "all service checks passed"
