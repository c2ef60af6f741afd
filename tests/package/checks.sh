# shellcheck shell=bash
# Shared by the package checks (sourced): how they fail and compare.
# fresh_folder <dir> also empties the folder a check works in.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
expect_list() {  # what, actual list, expected list
    [ "$2" = "$3" ] || fail "$1 differ:"$'\n'"$(diff <(echo "$3") <(echo "$2") || true)"
}
fresh_folder() {  # dir
    rm -rf "$1"
    mkdir -p "$1"
}
