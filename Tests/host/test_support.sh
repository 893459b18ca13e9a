# Sourced by the host test scripts (bash): a private HOME in a work folder of its own, and one
# clean-up on the way out, whatever happens: the processes the script started are stopped, the
# logs of a failed run are shown, the work folder is removed.
#
# Plug-ins write their presets and settings under HOME, and a test must never touch the real
# user's folders. Earlier versions kept the window's size in a settings file common to all users,
# /var/.Quorvex/Quorvex.settings (the window now uses ~/.Quorvex, under HOME); an older bundle
# loaded by mistake could still write it, so the file (or its absence) is put back as it was.
#
#   . test_support.sh NAME      makes $work (TMPDIR/quorvex-NAME.XXXXXX), HOME=$work/home
#   stopOnExit PID              the process is stopped (and waited for) on the way out
#   fail MESSAGE                prints "FAIL MESSAGE" and exits 1
#   alive PID                   running, and not a zombie waiting to be reaped
#   waitFor SECONDS COMMAND...  until COMMAND succeeds; false after SECONDS (a hang deadline)

# Generous: only a hang should reach it, never a slow start on a loaded machine.
hangSeconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-${1:-test}.XXXXXX")
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

_commonDir=/var/.Quorvex
_commonFile=$_commonDir/Quorvex.settings
_hadCommonDir=0; [ -d "$_commonDir" ] && _hadCommonDir=1
_hadCommonFile=0; [ -f "$_commonFile" ] && _hadCommonFile=1 && cp -p "$_commonFile" "$work/common-settings-backup"
_stopPids=()

stopOnExit() { _stopPids=("$1" "${_stopPids[@]}"); }

_cleanUp() {
    local status=$?
    local pid
    for pid in "${_stopPids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ $status -ne 0 ]; then
        for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -20 "$log"; }; done
    fi
    if [ "$_hadCommonFile" = 1 ]; then
        cp -p "$work/common-settings-backup" "$_commonFile" 2>/dev/null || true
    else
        rm -f "$_commonFile" 2>/dev/null || true
        [ "$_hadCommonDir" = 1 ] || rmdir "$_commonDir" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit $status
}
trap _cleanUp EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL $*" >&2; exit 1; }

alive() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }

waitFor() {
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
