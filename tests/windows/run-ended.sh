#!/bin/sh
# Runs one Windows test program under Wine and exits with its status: run-ended.sh LOADER PROGRAM REPORT
# [ARGUMENTS]... (REPORT: the file its QTest report goes to, which run-test.cmake names with -o).
#
# Under Wine a test program that has ended its tests and closed its report can hang in its exit: the process
# detach of the C++ runtime and Qt's DLLs waits on an object that no thread of the program is left to signal
# (seen with tst_provision.exe on a busy machine: every thread of the program ended, its main thread waiting
# in libstdc++'s or Qt6Core's DLL detach). The report is then complete: once it says "Finished testing", the
# program is given a generous while to end by itself, and is ended if it has not, its status then being the
# report's verdict. The wait is never longer than that, whatever the machine's load.
set -u
loader="$1"
program="$2"
report="$3"
shift 3
# How long it has to end after its report is complete, in seconds (a test of this script shortens it).
exit_grace=$((${QUILLOR_TEST_EXIT_GRACE:-30} * 10)) # tenths of a second
"$loader" "$program" "$@" &
pid=$!
finished() {
    grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of ' "$report" 2>/dev/null
}
while kill -0 "$pid" 2>/dev/null && ! finished; do
    sleep 0.2
done
waited=0
while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt "$exit_grace" ]; do
    sleep 0.1
    waited=$((waited + 1))
done
if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "note: $(basename "$program") finished its tests but did not end within $((exit_grace / 10)) s of its report; ended by the test run"
    grep -q '^Totals: [0-9]* passed, 0 failed' "$report"
    exit $?
fi
wait "$pid"
