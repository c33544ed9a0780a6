# Sourced by the scripts that drive the real window under a virtual X server against the simulated adapter
# (smoke-package, screenshots). `. scripts/window-session.bash NAME` makes the scratch folder work
# (quillor-NAME.XXXXXX); on exit the background processes started with spawn end and the folder goes, the
# tail of every log in it shown first when the script fails. A script that starts something spawn cannot end
# (a server of its own) adds a function ending it to before_cleanup.

work="$(mktemp -d "${TMPDIR:-/tmp}/quillor-$1.XXXXXX")"
chmod 755 "$work"
pids=()
before_cleanup=()
timeout=30 # seconds, for each wait

cleanup() {
    local status=$? hook
    for hook in "${before_cleanup[@]}"; do
        "$hook" || true
    done
    exec 7>&-
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -f "$log" ] && { echo "--- $(basename "$log")"; tail -n 40 "$log"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits until the command succeeds, for at most $timeout seconds; fails with the message otherwise.
wait_for() {
    local what="$1"
    shift
    local deadline=$((SECONDS + timeout))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${timeout} s waiting for ${what}"
        sleep 0.1
    done
}

# spawn LOG COMMAND...: starts the command in the background, with the caller's standard input (a background
# command would get /dev/null) and its output to the log; sets spawned to its process id, which is the
# program's own when the command's wrappers exec it (setpriv, env, unshare and sh's exec do).
spawn() {
    local log="$1"
    shift
    "$@" <&0 >"$log" 2>&1 &
    spawned=$!
    pids+=("$spawned")
}

# start_x COMMAND...: starts Xvfb at 96 dpi through the command (a user, an environment) and sets display. Its
# screen is x_screen pixels (WxH), 1280x1024 unless the caller sets it.
x_screen=1280x1024
start_x() {
    : >"$work/display"
    chmod 666 "$work/display"
    spawn "$work/xvfb.log" "$@" sh -c 'exec Xvfb -displayfd 3 -screen 0 "$2"x24 -dpi 96 -nolisten tcp 3>"$1"' \
        sh "$work/display" "$x_screen" </dev/null
    wait_for "the X server" test -s "$work/display"
    display=":$(head -n 1 "$work/display")"
}

# start_sim PORTMAP COMMAND...: starts the simulated adapter COMMAND (a program with what runs it) as COM1 in
# the port map folder PORTMAP, its commands through sim, its output in $work/sim.log; sets device.
start_sim() {
    local portmap="$1"
    shift
    mkfifo "$work/sim.in"
    chmod 666 "$work/sim.in"
    exec 7<>"$work/sim.in" # held open, so the simulator's input doesn't end between commands
    spawn "$work/sim.log" "$@" --com 1 --port-map "$portmap" <"$work/sim.in"
    wait_for "the simulator's COM1 link" test -L "$portmap/COM1"
    device="$(readlink "$portmap/COM1")"
}
sim() {
    echo "$*" >&7
}

# start_sim_as N COMMAND...: another simulated adapter, as COM<N> of a port map folder of its own
# ($work/ports<N>), its commands through `sim_on N`, its output in $work/sim<N>.log; sets sim_device[N]. For
# scripts that need several at once.
declare -A sim_device
start_sim_as() {
    local n="$1" fd
    shift
    mkdir -p "$work/ports$n"
    mkfifo "$work/sim$n.in"
    exec {fd}<>"$work/sim$n.in" # held open, so the simulator's input doesn't end between commands
    eval "sim_fd_$n=$fd"
    spawn "$work/sim$n.log" "$@" --com "$n" --port-map "$work/ports$n" <"$work/sim$n.in"
    wait_for "the simulator's COM$n link" test -L "$work/ports$n/COM$n"
    sim_device[$n]="$(readlink "$work/ports$n/COM$n")"
}
sim_on() {
    local fd="sim_fd_$1"
    shift
    echo "$*" >&"${!fd}"
}

# find_window COMMAND...: waits for the Quillor window, asking through the command; sets window.
find_window() {
    window="$("$@" timeout "$timeout" xdotool search --sync --onlyvisible --name "^${window_title:-Quillor}\$" |
        head -n 1)"
    [ -n "$window" ] || fail "no ${window_title:-Quillor} window"
}
