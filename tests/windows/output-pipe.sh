#!/bin/sh
# A Windows program's output ends with the program: once it has ended under Wine, nothing of its prefix (the
# Wine server above all) holds the pipe it wrote to, so whoever reads that pipe to its end (ctest, a test's
# wrapper) waits for the program, never for the whole session. Runs in the prefix that scripts/wine-adapter
# gives: $1 is Wine's loader, $2 a Windows program to run. Exits 77 (skipped) outside such a prefix.
set -u
emulator="$1"
program="$2"
[ -n "${WINEPREFIX:-}" ] || {
    echo "SKIP: no Wine prefix of the test run's own (scripts/wine-adapter gives one)"
    exit 77
}
work="$(mktemp -d)"
reader=""
trap '[ -z "$reader" ] || kill "$reader" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/out"
cat "$work/out" >/dev/null &
reader=$!
"$emulator" "$program" -functions >"$work/out" 2>&1 </dev/null || {
    echo "FAIL: $program -functions exited with $?"
    exit 1
}
holders=""
for pid in $(find /proc/[0-9]*/fd -lname "$work/out" 2>/dev/null | cut -d/ -f3 | sort -un); do
    [ "$pid" = "$reader" ] || [ "$pid" = "$$" ] || holders="$holders $pid ($(cat "/proc/$pid/comm" 2>/dev/null))"
done
if [ -n "$holders" ]; then
    echo "FAIL: $(basename "$program") has ended, and its output is still held open by:$holders"
    exit 1
fi
wait "$reader"
reader=""
echo "PASS: $(basename "$program")'s output ended with the program; the prefix's Wine server holds none of it"
