#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (installing it when missing) in
# build-fuzz and runs each for a while on a copy of its saved corpus, so that
# nothing new is written into the repository. Exits non-zero on a finding;
# the input that caused it is left in build-fuzz/findings/<target>/.
#   FUZZ_SECONDS   time per target (default 30)
#   FUZZ_TARGETS   targets to run (default: all five)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-fuzz
SECONDS_PER_TARGET=${FUZZ_SECONDS:-30}
TARGETS=(${FUZZ_TARGETS:-fuzz_codec fuzz_splitter fuzz_list_answer fuzz_time_script fuzz_unsolicited})

CMAKE_ARGS=(-DCMAKE_CXX_COMPILER=clang++ -DCELLOBLIP_BUILD_TESTS=OFF -DCELLOBLIP_BUILD_BENCH=OFF)
[ "${CI:-}" = "true" ] && CMAKE_ARGS+=(-DCELLOBLIP_WERROR=ON)
source tools/setup.sh
# libclang-rt-dev holds libFuzzer and the sanitizer runtimes; clang only
# recommends it.
install_missing_packages "${CELLOBLIP_PACKAGES[@]}" clang libclang-rt-dev
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CMAKE_ARGS[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${TARGETS[@]}"

work="$BUILD_DIR/fuzz-run"
failed=()
for target in "${TARGETS[@]}"; do
    name=${target#fuzz_}
    rm -rf "${work:?}/$name" "$BUILD_DIR/findings/$name"
    mkdir -p "$work/$name" "$BUILD_DIR/findings/$name"
    if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/$name/"; fi
    flags=()
    if [ -f "fuzz/$name.dict" ]; then flags+=("-dict=fuzz/$name.dict"); fi
    # This target keeps one component for all inputs (a new one scans the
    # serial ports), and its phone book only grows: the check for a leak after
    # each input would take every phone-book line for one and spend the run
    # scanning the heap.
    if [ "$target" = fuzz_unsolicited ]; then flags+=(-detect_leaks=0); fi
    echo "== $target: ${SECONDS_PER_TARGET} s"
    if "$BUILD_DIR/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
        -print_final_stats=1 "${flags[@]}" -artifact_prefix="$BUILD_DIR/findings/$name/" \
        "$work/$name" >"$work/$name.log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|DONE' "$work/$name.log" || true
    else
        tail -n 40 "$work/$name.log"
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in $BUILD_DIR/findings/)"
    exit 1
fi
echo "No findings in ${#TARGETS[@]} fuzz targets."
