#!/usr/bin/env bash
# Sets up and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build, and a bounded
# fuzzing run over the protocol decoders.
#
#   scripts/test.sh            everything
#   STAGES="plain asan" scripts/test.sh   a subset (plain, asan, tsan, fuzz)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"

stages="${STAGES:-plain asan tsan fuzz}"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-60}"
out="${BUILD_ROOT:-$here/out}"

configure_and_build() {  # dir, extra cmake arguments...
    local dir="$1"
    shift
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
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
            configure_and_build "$out/plain" -DAL_BUILD_BENCH=ON
            run_tests "$out/plain"
            ;;
        asan)
            export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
            export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
            configure_and_build "$out/asan" -DAL_SANITIZE=address,undefined -DAL_BUILD_BENCH=OFF
            run_tests "$out/asan"
            unset ASAN_OPTIONS UBSAN_OPTIONS
            ;;
        tsan)
            export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
            configure_and_build "$out/tsan" -DAL_SANITIZE=thread -DAL_BUILD_BENCH=OFF
            run_tests "$out/tsan"
            unset TSAN_OPTIONS
            ;;
        fuzz)
            configure_and_build "$out/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DAL_BUILD_FUZZ=ON -DAL_BUILD_TESTS=OFF \
                -DAL_BUILD_BENCH=OFF
            for target in "$out"/fuzz/fuzz/fuzz_*; do
                [ -x "$target" ] || continue
                name="$(basename "$target")"
                corpus="$out/fuzz/corpus-$name"
                mkdir -p "$corpus"
                seeds="$here/fuzz/corpus/${name#fuzz_}"
                echo "fuzzing $name for ${fuzz_seconds}s"
                "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" \
                    $( [ -d "$seeds" ] && echo "$seeds" ) 2>"$out/fuzz/$name.log" ||
                    { tail -50 "$out/fuzz/$name.log"; exit 1; }
                grep -E "stat::number_of_executed_units" "$out/fuzz/$name.log" || true
            done
            ;;
        *)
            echo "unknown stage $stage" >&2
            exit 2
            ;;
    esac
done
echo "all test stages passed: $stages"
