# Sourced by the scripts that drive the Windows build of the window under Wine in a virtual X server against
# the simulated adapter, as window-session.bash (which it sources, with the same NAME) does for the Linux
# build: `. scripts/wine-session.bash NAME`. Besides what window-session.bash gives (work, spawn, wait_for,
# fail, start_x, start_sim, sim, find_window) it makes a Wine prefix of its own in the scratch folder, runs
# Windows programs in it, clicks into and photographs the window, and on exit stops the prefix's Wine server
# (and with it every Windows program still running in it) before the folder goes.
#
# A new prefix is a copy of a template made once per Wine installation and user (wineboot takes 15 s to a
# minute; the copy, hard links to the template's programs and libraries, well under a second). The template
# lives in /var/cache/quillor/wine-prefix when that can be written, else in the user's cache folder, or in
# QUILLOR_WINE_PREFIX_CACHE.

# shellcheck source=scripts/window-session.bash
. "$(dirname "${BASH_SOURCE[0]}")/window-session.bash" "$1"

timeout=120 # seconds, for each wait: Wine starts slowly on a busy machine

wine_loader="$(command -v wine64 || true)"
[ -n "$wine_loader" ] || wine_loader=/usr/lib/wine/wine64
wine_server="$(command -v wineserver || true)"
[ -n "$wine_server" ] || wine_server=/usr/lib/wine/wineserver
if [ ! -x "$wine_loader" ] || [ ! -x "$wine_server" ]; then
    fail "Wine is missing (wine64 and wineserver); run scripts/setup-windows"
fi
# Debian's Wine 8 reads its own fonts (Tahoma, the dialog font, among them) only from a prefix's Fonts folder.
wine_fonts=/usr/share/wine/fonts
[ -f "$wine_fonts/tahoma.ttf" ] || fail "Wine's fonts are missing ($wine_fonts/tahoma.ttf); install fonts-wine"

prefix="$work/wine"
mkdir -p "$work/home"
# No console or GUI of Wine's own: no debug channels, no Mono or Gecko installer dialogs, no menu entries or
# icons for the desktop. HOME is the scratch folder's, so nothing of the caller's is read or written.
wine_vars=(WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    HOME="$work/home" LC_ALL=C.UTF-8)

# The Wine server goes first: the programs it ends are the spawned ones, which cleanup then only reaps.
stop_wine() {
    [ -f "$prefix/system.reg" ] || return 0
    env "${wine_vars[@]}" "$wine_server" -k >/dev/null 2>&1 || true
    env "${wine_vars[@]}" timeout 60 "$wine_server" -w >/dev/null 2>&1 || true
}
before_cleanup+=(stop_wine)

# The template's key: what a prefix made by wineboot depends on. Wine updates a prefix whose stamp differs
# from its wine.inf's time, so that time is in the key as well.
wine_template_key() {
    local inf=/usr/share/wine/wine.inf
    printf '%s\n' "wine: $(dpkg-query -W -f='${Version}' wine64 libwine 2>/dev/null | tr '\n' ' ')" \
        "inf: $(stat -c %Y "$inf" 2>/dev/null)" "fonts: $(cd "$wine_fonts" && ls)" "user: $(id -u)" "v: 2"
}

# Makes the template prefix when there is none for this key; sets template.
make_wine_template() {
    local cache key tmp
    if [ -n "${QUILLOR_WINE_PREFIX_CACHE:-}" ]; then
        cache="$QUILLOR_WINE_PREFIX_CACHE"
    elif mkdir -p /var/cache/quillor/wine-prefix 2>/dev/null && [ -w /var/cache/quillor/wine-prefix ]; then
        cache=/var/cache/quillor/wine-prefix
    else
        cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillor/wine-prefix"
    fi
    mkdir -p "$cache" || fail "cannot make the Wine prefix cache $cache"
    key="$(wine_template_key | sha256sum | cut -c 1-16)"
    template="$cache/$key"
    [ -f "$template/.quillor-template" ] && return 0
    # One maker at a time; a second waits and then finds the template made.
    (
        flock 8
        [ -f "$template/.quillor-template" ] && exit 0
        echo "wine: making the template prefix $template (once per Wine installation)"
        find "$cache" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
        tmp="$cache/new.$$"
        mkdir -p "$tmp/home"
        local env=(env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$tmp/prefix" WINEDEBUG=-all
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" HOME="$tmp/home" LC_ALL=C.UTF-8)
        {
            "${env[@]}" timeout 600 "$wine_loader" wineboot -i &&
                ln -s "$wine_fonts"/* "$tmp/prefix/drive_c/windows/Fonts/" &&
                # A program that crashes ends, rather than waiting in a dialog nobody sees.
                "${env[@]}" timeout 600 "$wine_loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
                    /t REG_DWORD /d 0 /f &&
                # ClearType, as Windows has it by default. With Wine's grey smoothing, small sizes of Wine's
                # Tahoma are drawn from its embedded bitmaps, whose brackets, parentheses and "j" reach below
                # the box Qt crops each glyph to, and lose their lower part.
                "${env[@]}" timeout 600 "$wine_loader" reg add 'HKCU\Control Panel\Desktop' /v FontSmoothingType \
                    /t REG_DWORD /d 2 /f &&
                "${env[@]}" timeout 120 "$wine_server" -w
        } >"$work/wine-template.log" 2>&1 || {
            rm -rf "$tmp"
            exit 1
        }
        [ -f "$tmp/prefix/system.reg" ] || exit 1
        wine_template_key >"$tmp/prefix/.quillor-template"
        mv "$tmp/prefix" "$template" && rm -rf "$tmp"
    ) 8>"$cache/.lock" || fail "could not make the template Wine prefix (see wine-template.log)"
}

# start_wine_server: starts the prefix's Wine server, persistent (it stays when no program runs, and so do the
# prefix's own processes, services.exe and the like, which the first program started, reg in make_prefix),
# its standard streams on its own log. Otherwise the first Windows program starts it, and it keeps that
# program's output (a pipe that ctest or a test's wrapper reads to its end, say) open until it ends: a reader
# of that pipe then waits for the whole session instead of for the program. stop_wine ends it.
start_wine_server() {
    env "${wine_vars[@]}" "$wine_server" -p </dev/null >>"$work/wineserver.log" 2>&1 ||
        fail "the Wine server does not start for $prefix (see wineserver.log)"
}

# start_wine_desktop: starts the prefix's desktop process (explorer.exe /desktop, on $display when start_x has
# run), its standard streams on the server's log, and keeps it for the session. Wine starts it for the first
# program that has a window (even a hidden one, as every Qt program does) and hands it that program's
# standard error, which it keeps for as long as it runs; and it ends a moment after the last program that
# uses the desktop, to be started anew, by the next such program, with that one's. A command interpreter
# that waits for input that never comes uses the desktop for the whole session (cleanup ends it).
start_wine_desktop() {
    local vars=("${wine_vars[@]}" ${display:+DISPLAY="$display"})
    spawn "$work/wine-desktop.log" env -u DISPLAY "${vars[@]}" sh -c 'sleep infinity | exec "$@"' sh \
        "$wine_loader" cmd.exe /q /k
    env -u DISPLAY "${vars[@]}" "$wine_loader" rundll32.exe user32.dll,GetDesktopWindow \
        </dev/null >>"$work/wine-desktop.log" 2>&1 ||
        fail "the Wine desktop does not start for $prefix (see wine-desktop.log)"
}

# make_prefix [N DEVICE]...: makes the Wine prefix $prefix, fonts ready, with COM<N> the device DEVICE (a
# pseudo-terminal, say) for each pair given.
make_prefix() {
    make_wine_template
    [ ! -e "$prefix" ] || fail "make_prefix: $prefix exists already"
    # Programs, libraries and tables, which Wine never writes, are shared with the template; the rest (the
    # registry, the stamps, the .ini files) is copied. Where hard links cannot be made, all is copied.
    if cp -al "$template" "$prefix" 2>/dev/null; then
        find "$prefix" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.sys' -o -iname '*.drv' \
            -o -iname '*.nls' -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' \) \
            -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} + ||
            fail "cannot copy the template prefix"
    else
        rm -rf "$prefix"
        cp -a "$template" "$prefix" || fail "cannot copy the template prefix $template"
    fi
    # The user folders (Documents and the like) led to the template maker's home: here they are folders of
    # the prefix's own.
    local link
    for link in "$prefix"/drive_c/users/*/*; do
        if [ -L "$link" ]; then
            rm "$link" && mkdir "$link"
        fi
    done
    # Wine's mount manager reads the ports once, when the prefix's server starts (to it serial ports are fixed
    # hardware): a value written by reg.exe, which starts that server, races it. The values go into the
    # registry file before anything runs in the prefix, and the first start links and lists them.
    local ports=("$@") values="" i
    for ((i = 0; i + 1 < ${#ports[@]}; i += 2)); do
        case "${ports[i + 1]}" in *[\\\"]*) fail "make_prefix: a device path with a backslash or a quote" ;; esac
        values+="\"COM${ports[i]}\"=\"${ports[i + 1]}\"\n"
    done
    if ! awk -v values="$values" '
        in_ports && !/^#/ { printf "%s", values; in_ports = 0; done = 1 }
        { print }
        /^\[Software\\\\Wine\\\\Ports\] / { in_ports = 1 }
        END {
            if (in_ports) printf "%s", values
            else if (!done) printf "\n[Software\\\\Wine\\\\Ports]\n%s", values
        }' "$prefix/system.reg" >"$prefix/system.reg.new" || ! mv "$prefix/system.reg.new" "$prefix/system.reg"; then
        fail "cannot write the ports into the Wine prefix's registry"
    fi
    start_wine_server
    env -u DISPLAY "${wine_vars[@]}" "$wine_loader" reg query 'HKLM\Software\Wine\Ports' \
        >>"$work/wine-reg.log" 2>&1 || fail "the Wine prefix does not start (see wine-reg.log)"
    for ((i = 0; i + 1 < ${#ports[@]}; i += 2)); do
        wait_for "COM${ports[i]} in the Wine prefix" \
            test "$(readlink "$prefix/dosdevices/com${ports[i]}")" = "${ports[i + 1]}"
    done
}

# run_wine LOG PROGRAM [ARGUMENTS]...: starts the Windows program in the prefix, in its own folder, as spawn
# does (sets spawned), on $display when start_x has run. The folders in the array wine_dll_path (Unix paths)
# are searched for DLLs after the program's own.
wine_dll_path=()
run_wine() {
    local log="$1" program="$2" winepath="" dir
    shift 2
    for dir in "${wine_dll_path[@]}"; do
        winepath+="${winepath:+;}Z:${dir//\//\\}"
    done
    spawn "$log" env -C "$(dirname "$program")" "${wine_vars[@]}" ${display:+DISPLAY="$display"} \
        ${winepath:+WINEPATH="$winepath"} "$wine_loader" "$(basename "$program")" "$@" </dev/null
}

# wine_exec PROGRAM [ARGUMENTS]...: runs the Windows program (a path, or a name Wine knows such as reg) in the
# prefix, in the foreground with the caller's standard streams (on $display when start_x has run), and returns
# its exit status.
wine_exec() {
    local program="$1"
    shift
    # A program that never ends fails its session (status 124) instead of stopping the test run.
    env -C "$(dirname "$program")" -u DISPLAY "${wine_vars[@]}" ${display:+DISPLAY="$display"} \
        timeout 600 "$wine_loader" "$(basename "$program")" "$@"
}

# windows_path PATH: the Unix path as Windows programs in the prefix name it (through drive Z:).
windows_path() {
    local path
    path="$(realpath -m "$1")"
    echo "Z:${path//\//\\}"
}

# find_wine_window: waits for the Quillor window on $display; sets window. Wine maps the client area, without
# a frame, at the X window's origin, so window coordinates are the program's own.
find_wine_window() {
    find_window env DISPLAY="$display"
}

# wine_click X Y: the left button at (X, Y) in the window.
wine_click() {
    DISPLAY="$display" xdotool mousemove --sync --window "$window" "$1" "$2" click 1
}

# wine_keys KEY...: keys, as xdotool names them, to the window that has the focus.
wine_keys() {
    DISPLAY="$display" xdotool key --delay 50 "$@"
}

# wine_type TEXT: types the text into the window that has the focus.
wine_type() {
    DISPLAY="$display" xdotool type --delay 50 "$1"
}

# grab_window FILE [GEOMETRY]: the window's picture, cropped to GEOMETRY (WxH+X+Y) when given, to FILE (any
# format import writes: png:- to standard output).
grab_window() {
    DISPLAY="$display" import -window "$window" ${2:+-crop "$2" +repage} "$1"
}

# wine_holds DEVICE: a process of the prefix (a Windows program or Wine's server) has DEVICE open. A device
# that is gone while still open (a pseudo-terminal hung up) counts as open. One grep and one find a look: it is
# asked every tenth of a second while waited for.
wine_holds() {
    local fds
    mapfile -t fds < <(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | sed 's|/environ$|/fd|')
    [ ${#fds[@]} -gt 0 ] || return 1
    [ -n "$(find "${fds[@]}" -maxdepth 1 \( -lname "$1" -o -lname "$1 (deleted)" \) -print -quit 2>/dev/null)" ]
}
