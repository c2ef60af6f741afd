#!/usr/bin/env bash
# sync.exe as a Windows service under Wine's Service Control Manager, the way
# an operator uses it: --install-service (refused in a folder others may
# change; registers the account, the Event Log source, starts it), log.txt
# and status.json beside the exe, net stop with the stop lines logged, starts
# that cannot go on reported as failed, --uninstall-service of a running
# service from another copy. Wine keeps no recovery options (restart after a
# failure), no real access lists and no Event Log, so those are not checked.
#   service_test.sh <sync.exe> <wine launcher> <start_and_wait.exe>
# Run in the prefix of the Windows test stage (WINEPREFIX), whose wineserver
# is kept running: a service's process ends with its wineserver.
set -euo pipefail

sync_exe="$(realpath "$1")"
wine_run="$(realpath "$2")"
start_and_wait="$(realpath "$3")"
service=AttendanceLinkSync
services_key="HKLM\\System\\CurrentControlSet\\Services"
source_key="$services_key\\EventLog\\Application\\$service"
site="$(mktemp -d "${TMPDIR:-/tmp}/service-test.XXXXXX")"
other="$(mktemp -d "${TMPDIR:-/tmp}/service-other.XXXXXX")"
cp "$sync_exe" "$site/sync.exe"
cp "$sync_exe" "$other/sync.exe"
log="$site/log.txt"
site_windows="Z:$(tr / '\\' <<<"$site")"
good_env='DEVICE_IP=127.0.0.1\nDEVICE_PORT=9\nINSPATH=service-test\nAPI_KEY=k\n'

# The first failure ends the test: the later steps build on the earlier.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Runs a Windows program; prints what it said and ends with its status.
# Wine now and then fails to start an exe (1 start in 3,000 under load),
# its own tools as sync.exe: a run that failed and printed nothing at all
# (each of them says something when it runs) is made once more rather than
# taken as the answer.
wine_tool() {
    local said result=0
    said="$("$wine_run" "$@" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")" || result=$?
    if [ "$result" -ne 0 ] && [ -z "$said" ]; then
        echo "note: $* ended with status $result and wrote nothing: Wine did not start it; once more" >&2
        result=0
        said="$("$wine_run" "$@" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")" || result=$?
    fi
    [ -z "$said" ] || printf '%s\n' "$said"
    return "$result"
}
# Runs sync.exe in a folder (the site by default); sets $status and $output.
run_sync_in() {
    local folder="$1"
    shift
    status=0
    output="$(cd "$folder" && wine_tool sync.exe "$@")" || status=$?
}
expect_sync() {  # expected status, text the output must hold, arguments...
    local want_status="$1" want_text="$2"
    shift 2
    run_sync_in "$site" "$@"
    [ "$status" -eq "$want_status" ] || fail "sync.exe $*: status $status, expected $want_status: $output"
    grep -qF -- "$want_text" <<<"$output" || fail "sync.exe $*: no '$want_text' in: $output"
}
query() { wine_tool sc.exe query "$service" || true; }
reg_query() { wine_tool reg.exe query "$1" || true; }
wait_for() {  # seconds, description, command...
    local seconds="$1" what="$2"
    local deadline=$((SECONDS + seconds))
    shift 2
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what within $seconds s"
        sleep 0.25
    done
}
# Whether sc query's answer matches a pattern. Read whole first: grep -q
# in a pipe ends at its match, and the rest of the answer, written to a
# closed pipe, would fail the pipeline.
service_shows() {
    local said
    said="$(query)"
    grep -qE -- "$1" <<<"$said"
}
state_is() { service_shows "STATE +: [0-9] +$1"; }
log_holds() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }
status_holds() { [ -f "$site/status.json" ] && grep -qF -- "$1" "$site/status.json"; }
cleanup() {
    (cd "$site" && "$wine_run" sync.exe --uninstall-service >/dev/null 2>&1) || true
    rm -rf "$site" "$other"
}
trap cleanup EXIT

# A service left by an earlier run that failed would make install fail.
(cd "$site" && "$wine_run" sync.exe --uninstall-service >/dev/null 2>&1) || true

echo "-- refusals"
expect_sync 1 "no service named $service is installed" --uninstall-service
expect_sync 2 "is for the Service Control Manager" --service
expect_sync 2 "--install-service takes no other arguments" --install-service --status
printf "$good_env" >"$site/.env"
# Wine shows a folder's Unix mode as its access list: 0777 lets Everyone write.
chmod 777 "$site"
expect_sync 1 "people other than administrators may change $site_windows" --install-service
grep -qF "$site_windows: Everyone: write or add files, delete" <<<"$output" || fail "who may write is not named: $output"
grep -qF "Install into C:\\Program Files\\Attendance Link" <<<"$output" || fail "no safe place named: $output"
if wine_tool sc.exe query "$service" >/dev/null; then fail "a refused install registered the service"; fi
chmod 700 "$site"

echo "-- install registers the account and the Event Log source, and starts the service"
# With pushing terminals it adds a firewall rule, and another for a site
# page other PCs may open; Wine has no firewall, which must not fail the
# install. A host name is resolved now, and said so.
page_port=$((30000 + $$ % 10000))
printf "$good_env"'PUSH_PORT=%d\nPUSH_DEVICES=127.0.0.1, localhost\nSTATUS_PORT=%d\nSTATUS_BIND=0.0.0.0\nSTATUS_ALLOW=127.0.0.1\n' \
    $((40000 + $$ % 10000)) "$page_port" >"$site/.env"
expect_sync 0 "the service is running" --install-service
grep -qF "no Windows Firewall here to add the rule for pushing terminals to" <<<"$output" ||
    fail "install does not say the rule was not added: $output"
grep -qF "no Windows Firewall here to add the rule for the site page to" <<<"$output" ||
    fail "install does not say the page's rule was not added: $output"
grep -qF 'name="Attendance link sync: site page" dir=in action=allow protocol=TCP localport='"$page_port"' remoteip=127.0.0.1' <<<"$output" ||
    fail "install does not give the page's netsh line: $output"
grep -qF "localhost of PUSH_DEVICES is 127.0.0.1 now" <<<"$output" || fail "install does not name the resolved host: $output"
grep -qF "runs as NT SERVICE\\$service" <<<"$output" || fail "install does not name the account: $output"
config="$(reg_query "$services_key\\$service")"
for want in "ImagePath    REG_SZ    \"$site_windows\\sync.exe\" --service" "Start    REG_DWORD    0x2" \
            "ObjectName    REG_SZ    NT SERVICE\\$service"; do
    grep -qF -- "$want" <<<"$config" || fail "service configuration lacks '$want': $config"
done
source="$(reg_query "$source_key")"
for want in "EventMessageFile    REG_EXPAND_SZ    $site_windows\\sync.exe" "TypesSupported    REG_DWORD    0x7"; do
    grep -qF -- "$want" <<<"$source" || fail "Event Log source lacks '$want': $source"
done
expect_sync 1 "is installed already (the sync in $site_windows)" --install-service

echo "-- run and stop"
wait_for 30 "the service running" state_is RUNNING
# Started by the manager in System32, it writes its log beside the exe.
wait_for 30 "the workers started, logged in the exe's folder" log_holds "Started threads for device 127.0.0.1"
wait_for 30 "status.json saying it runs" status_holds '"state": "running"'
page_says_running() { grep -qF '"state": "running"' <<<"$(curl -sf --max-time 5 "http://127.0.0.1:$page_port/status.json")"; }
wait_for 30 "the service's site page saying it runs" page_says_running
wine_tool net.exe stop "$service" >/dev/null || fail "net stop $service"
wait_for 30 "the service stopped" state_is STOPPED
service_shows "WIN32_EXIT_CODE +: 0 " || fail "a stop is not reported as a clean exit: $(query)"
log_holds "Stopping all threads..." || fail "no stop line in the log: $(tail -n 3 "$log")"
tail -n 1 "$log" | grep -qF "All stopped." || fail "the log does not end with 'All stopped.': $(tail -n 3 "$log")"
status_holds '"state": "stopped"' || fail "status.json does not say it stopped: $(cat "$site/status.json")"

echo "-- a start that cannot go on fails, before it ever reports running"
# name | how .env is set up | a line the log must hold
while IFS='|' read -r name setup want_log; do
    echo "   $name"
    rm -f "$site/.env" "$site/.env.txt"
    eval "$setup"
    : >"$log"
    result=0
    started="$(wine_tool "$start_and_wait" "$service")" || result=$?
    # What Windows' net start shows as "A service specific error occurred: 1".
    [ "$result" -ne 0 ] && grep -qF "state 1 exit 1066 service exit 1" <<<"$started" ||
        fail "$name: the start did not fail with sync's exit status: $started"
    wait_for 30 "$name: the service stopped" state_is STOPPED
    service_shows "WIN32_EXIT_CODE +: 1066 " || fail "$name: not reported as a service error: $(query)"
    service_shows "SERVICE_EXIT_CODE +: 1 " || fail "$name: the exit status is not 1: $(query)"
    log_holds "$want_log" || fail "$name: no '$want_log' in the log: $(cat "$log")"
    status_holds '"state": "start failed"' || fail "$name: status.json does not record it: $(cat "$site/status.json")"
    log_holds "Started threads" && fail "$name: workers were started: $(cat "$log")"
done <<'CASES'
no .env|:|Cannot start: no .env in
only a .env.txt, as Notepad saves it|printf "$good_env" >"$site/.env.txt"|there is a .env.txt (Notepad adds .txt); rename it to .env
no DEVICE_IP|printf 'INSPATH=service-test\n' >"$site/.env"|No DEVICE_IP set in .env
an unusable DEVICE_PORT|printf 'DEVICE_IP=127.0.0.1\nDEVICE_PORT=http\n' >"$site/.env"|Cannot start: DEVICE_PORT must be a port number
CASES

echo "-- uninstall from another copy names the one removed and stops it first"
printf "$good_env" >"$site/.env"
: >"$log"
wine_tool "$start_and_wait" "$service" >/dev/null || fail "start with a usable .env"
wait_for 30 "the workers started again" log_holds "Started threads for device 127.0.0.1"
run_sync_in "$other" --uninstall-service
[ "$status" -eq 0 ] || fail "uninstall from another copy: status $status: $output"
grep -qF "registered by the sync in $site_windows, not by this one" <<<"$output" ||
    fail "uninstall does not say whose service it removes: $output"
grep -qF "removed its Event Log source" <<<"$output" || fail "no Event Log source removed: $output"
log_holds "All stopped." || fail "uninstall did not stop the service: $(tail -n 3 "$log")"
if wine_tool sc.exe query "$service" >/dev/null; then fail "the service is still there: $(query)"; fi
if wine_tool reg.exe query "$source_key" >/dev/null; then fail "the Event Log source is still there"; fi
echo "all service checks passed"
