#!/usr/bin/env bash
# Runs the suite on a busy machine, as a user's laptop that is compiling something else: N busy
# loops a core, started here and ended by their process ids, and ./test.sh (or another command,
# such as `sudo checks/matrix.sh`) M times in a row beside them. Prints each run's failures and the
# time it took, and ends with "under load: N passed, N failed" (runs, not tests).
#   checks/under-load.sh [-n LOOPS_PER_CORE] [-m RUNS] [COMMAND ARGUMENT...]
# Defaults: 3 loops a core (a load of about 8 on 2 cores), 5 runs, ./test.sh. Logs go to
# build/under-load/.
set -eu
cd "$(dirname "$0")/.."

loops=3
runs=5
while getopts n:m: option; do
    case "$option" in
    n) loops=$OPTARG ;;
    m) runs=$OPTARG ;;
    *) echo "usage: checks/under-load.sh [-n LOOPS_PER_CORE] [-m RUNS] [COMMAND ARGUMENT...]" >&2
       exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- ./test.sh

logs=build/under-load
mkdir -p "$logs"

busy=()
stop_loops() {
    local pid
    for pid in "${busy[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true # a busy loop has nothing to tidy
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for ((k = 0; k < loops * $(nproc); k++)); do
    sh -c 'while :; do :; done' &
    busy+=("$!")
done
echo "under load: ${#busy[@]} busy loops (${loops} a core), $runs runs of: $*"

passed=0
failed=0
for ((run = 1; run <= runs; run++)); do
    log=$logs/run-$run.log
    started=$logs/run-$run.started
    : >"$started"
    start=$(date +%s)
    status=0
    "$@" >"$log" 2>&1 || status=$?
    took=$(($(date +%s) - start))
    load=$(cut -d' ' -f1 /proc/loadavg)
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "run $run: passed in ${took} s (load $load)"
    else
        failed=$((failed + 1))
        echo "run $run: FAILED with status $status in ${took} s (load $load); see $log"
        # What failed, by name, from the reports the run wrote (./test.sh's, and the matrix's,
        # one a row), read by the one reader of results.
        mapfile -t reports < <(find build/test build/matrix -maxdepth 1 -name '*.xml' \
            -newer "$started" 2>/dev/null | sort)
        [ ${#reports[@]} -gt 0 ] || echo "  it wrote no report: it ended before its tests"
        for report in "${reports[@]}"; do
            checks/results.py names failed "$report" | sed "s|^|  ${report#build/}: |"
        done
    fi
done
echo "under load: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
