#!/usr/bin/env bash
# ctest for tests that run under Wine, which now and then fails to start an
# exe under load (seen: a unit test with no output at all after 0.06 s,
# passing on every rerun). A failed test that printed nothing never ran: it
# runs once more, and is named when it then passes, so that a start failing
# often is seen. A failed test that printed anything is a failure, never
# run again: a rerun would hide an intermittent fault of ours.
#
#   scripts/ctest-wine.sh <build dir> [ctest arguments...]
set -uo pipefail

dir="$1"
shift
temp="$dir/Testing/Temporary"
rm -f "$temp/LastTestsFailed.log"
ctest --test-dir "$dir" "$@" && exit 0
status=$?
[ -f "$temp/LastTestsFailed.log" ] || exit "$status"  # no test failed: ctest itself did

# LastTestsFailed.log: "number:name" per failed test. LastTest.log: each
# test's output between "Output:" and "<end of output>", after a line of
# dashes, in a section opened by "n/m Testing: name".
mapfile -t silent < <(awk -F: '
    FNR == NR { failed[substr($0, index($0, ":") + 1)] = $1; next }
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); lines = -1 }
    /^Output:$/ { lines = 0; next }
    /^<end of output>$/ { if (name in failed && lines == 1) print failed[name] ":" name; lines = -1; next }
    lines >= 0 { lines++ }
' "$temp/LastTestsFailed.log" "$temp/LastTest.log")
failed_count=$(grep -c . "$temp/LastTestsFailed.log")
[ "${#silent[@]}" -gt 0 ] || exit "$status"

echo "=== ${#silent[@]} of $failed_count failed tests printed nothing (Wine did not start them); running them once more ==="
numbers=""
for entry in "${silent[@]}"; do numbers+=",${entry%%:*}"; done
cp "$temp/LastTestsFailed.log" "$temp/FirstTestsFailed.log"
rm -f "$temp/LastTestsFailed.log"
ctest --test-dir "$dir" "$@" -I "0,0,0$numbers"
rerun_status=$?
for entry in "${silent[@]}"; do
    if ! grep -qxF "$entry" "$temp/LastTestsFailed.log" 2>/dev/null; then
        echo "passed only on its second try: ${entry#*:}"
    fi
done
# Any other failure, or a second failure, fails the run.
if [ "${#silent[@]}" -lt "$failed_count" ] || [ "$rerun_status" -ne 0 ]; then exit 1; fi
exit 0
