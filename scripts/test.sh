#!/usr/bin/env bash
# Sets up and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build, and a bounded
# fuzzing run over the protocol decoders, then the Windows build: its unit
# tests under Wine, and the end-to-end tests of the plain build run against
# the Windows exes.
#
#   scripts/test.sh            everything
#   STAGES="plain asan" scripts/test.sh   a subset (plain, asan, tsan, fuzz, windows)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"

stages="${STAGES:-plain asan tsan fuzz windows}"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-60}"
out="${BUILD_ROOT:-$here/out}"
mkdir -p "$out"

# The stages build with the presets of CMakePresets.json, each in
# $BUILD_ROOT/<preset> (out/<preset> by default, the presets' own folder).
configure_and_build() {  # preset, extra cmake arguments...
    local preset="$1" dir="$out/$1"
    shift
    cmake --preset "$preset" -B "$dir" "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs"
}

run_tests() {  # dir, extra ctest arguments...
    local dir="$1"
    shift
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@"
}

for stage in $stages; do
    echo "=== stage: $stage ==="
    case "$stage" in
        plain)
            configure_and_build plain
            run_tests "$out/plain"
            ;;
        asan)
            export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
            export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
            configure_and_build asan
            run_tests "$out/asan"
            unset ASAN_OPTIONS UBSAN_OPTIONS
            ;;
        tsan)
            export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
            configure_and_build tsan
            run_tests "$out/tsan"
            unset TSAN_OPTIONS
            ;;
        fuzz)
            configure_and_build fuzz
            for target in "$out"/fuzz/fuzz/*_fuzz; do
                [ -x "$target" ] || continue
                name="$(basename "$target")"
                corpus="$out/fuzz/corpus-$name"
                mkdir -p "$corpus"
                echo "fuzzing $name for ${fuzz_seconds}s"
                "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" "$here/fuzz/corpus" \
                    >"$out/fuzz/$name.log" 2>&1 || { tail -50 "$out/fuzz/$name.log"; exit 1; }
                grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$out/fuzz/$name.log" || true
            done
            ;;
        windows)
            "$here/scripts/install-deps.sh" --windows
            export WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
            # A persistent wineserver, started first, keeps Wine's background
            # services from holding the test runner's output pipes open.
            mkdir -p "$WINEPREFIX"
            wineserver -p
            trap 'wineserver -k 2>/dev/null || true' EXIT
            # -u, not -i: -i starts a second service manager beside the one the
            # first Wine process starts, and a service registered with one is
            # unknown to the other.
            "$here/scripts/wine-run.sh" wineboot -u >/dev/null 2>&1 || true
            configure_and_build windows
            # Wine now and then fails to start an exe under load: a test
            # that failed without any output runs once more, and is named
            # when it then passes (scripts/ctest-wine.sh); any other
            # failure fails the stage.
            "$here/scripts/ctest-wine.sh" "$out/windows" -j "$jobs" --output-on-failure --timeout 600
            [ -f "$out/plain/CMakeCache.txt" ] || configure_and_build plain -DAL_BUILD_BENCH=OFF
            E2E_TARGET=windows E2E_LAUNCHER="$here/scripts/wine-run.sh" \
                E2E_SYNC_EXE="$out/windows/sync/sync.exe" \
                E2E_ROSTERPUSH_EXE="$out/windows/roster/rosterpush.exe" \
                E2E_FACULTYPUSH_EXE="$out/windows/roster/facultypush.exe" \
                E2E_TRUST_CA_EXE="$out/windows/tools/win/trust_ca.exe" \
                "$here/scripts/ctest-wine.sh" "$out/plain" -j "$jobs" --output-on-failure --timeout 600 -L e2e
            wineserver -k 2>/dev/null || true
            trap - EXIT
            ;;
        *)
            echo "unknown stage $stage" >&2
            exit 2
            ;;
    esac
done
echo "all test stages passed: $stages"
