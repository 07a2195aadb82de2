#!/usr/bin/env bash
# Checks the README's two commands on a fresh Debian 12 machine: builds a minimal bookworm
# root with debootstrap, puts the sources in it (as /src/main, with ../shared beside them as
# /src/shared), runs scripts/test.sh there as root, then scripts/run.sh until the program's
# window shows on an X server of its own. One line per step; stops at the first failure.
#
#   scripts/check-fresh.sh [--worktree] [--root DIR] [--reuse] [--logs DIR] [--mirror URL]
#                          [--build-wait SECONDS]
#
#   --worktree     copy the working tree (tracked and untracked files, not ignored ones)
#                  instead of cloning the committed HEAD, to check before committing
#   --root DIR     where the root is built (default /var/tmp/vexmoor-fresh/root)
#   --reuse        keep a root an earlier run bootstrapped, with whatever it installed since
#                  (so a missing install step may go unseen); default: a fresh root each time
#   --logs DIR     where the logs go (default /var/tmp/vexmoor-fresh/logs/<date-time>)
#   --mirror URL   Debian mirror (default: the one this machine's apt sources name)
#   --build-wait S how long scripts/run.sh may build before its window must show (default 1800)
#
# Needs root and a Debian 12 host with network to the mirror; installs debootstrap if missing.
# Takes 20 to 40 minutes on two cores, most of it building.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=/var/tmp/vexmoor-fresh
root=$base/root
logs=""
mirror=""
worktree=0
reuse=0
build_wait=1800
window_wait=20
suite=bookworm

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case $1 in
    --worktree) worktree=1 ;;
    --reuse) reuse=1 ;;
    --root) root=${2:?--root needs a folder}; shift ;;
    --logs) logs=${2:?--logs needs a folder}; shift ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift ;;
    --build-wait) build_wait=${2:?--build-wait needs seconds}; shift ;;
    -h | --help) usage ;;
    *) echo "check-fresh.sh: unknown argument $1" >&2; usage ;;
    esac
    shift
done

die() {
    echo "check-fresh.sh: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
case $root in
/*) ;;
*) die "--root must be an absolute path" ;;
esac
[[ $root =~ ^[A-Za-z0-9/._-]+$ ]] || die "--root may hold only letters, digits and / . _ -"
root=$(realpath -m "$root")
case $root in
/ | /bin | /boot | /dev | /etc | /home | /lib* | /proc | /root | /run | /sbin | /srv | /sys | /tmp | \
    /usr | /var | /var/tmp) die "--root $root is a system folder" ;;
esac
[[ $build_wait =~ ^[0-9]+$ ]] || die "--build-wait takes whole seconds"
logs=${logs:-$base/logs/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$logs" "$(dirname "$root")"
logs=$(realpath "$logs")

# The mirror this machine's apt sources name for the release itself, and for its security
# updates; deb.debian.org when they name none.
apt_uri() { # apt_uri SUITE: prints every URI that names SUITE, first found first
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v want="$1" '
            function stanza() { if (uri != "" && hit) print uri; uri = ""; hit = 0 }
            /^[ \t]*$/ { stanza(); next }
            /^URIs:/   { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want) hit = 1 }
            END        { stanza() }' "$file"
    done
    if [ -f /etc/apt/sources.list ]; then
        awk -v want="$1" '$1 == "deb" && $3 == want { print $2 }' /etc/apt/sources.list
    fi
}
[ -n "$mirror" ] || mirror=$(apt_uri "$suite" | sed -n 1p)
mirror=${mirror:-http://deb.debian.org/debian}
security=$(apt_uri "$suite-security" | sed -n 1p)
security=${security:-http://deb.debian.org/debian-security}

# Only one check at a time may use a root.
exec 9>"$root.lock"
flock -n 9 || die "another check is using $root"

marker=$root/.vexmoor-fresh-root

# Processes still running inside the root (an X server, the program) are ours: stop them.
stop_root_processes() {
    local signal p pids
    for signal in TERM KILL; do
        pids=()
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
        done
        [ ${#pids[@]} -gt 0 ] || return 0
        kill -s "$signal" "${pids[@]}" 2>/dev/null || true
        [ "$signal" = KILL ] || sleep 2
    done
}

mounts_under_root() {
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

unmount_root() {
    local m
    for m in $(mounts_under_root); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
}

# The processes below pid $1, each listed before its own children.
descendants() {
    local f line fields child
    for f in /proc/[0-9]*/stat; do
        line=$(cat "$f" 2>/dev/null) || continue
        # state and parent follow the command name, which is in parentheses and may hold spaces
        read -r -a fields <<<"${line##*) }"
        [ "${fields[1]}" = "$1" ] || continue
        child=${f#/proc/}
        child=${child%/stat}
        echo "$child"
        descendants "$child"
    done
}

# A step runs in the background (see step) where Ctrl-C does not reach it: stop it here.
step_pid=""
stop_step() {
    [ -n "$step_pid" ] && kill -0 "$step_pid" 2>/dev/null || return 0
    local pids
    mapfile -t pids < <(descendants "$step_pid")
    kill "$step_pid" "${pids[@]}" 2>/dev/null || true
    sleep 2
    kill -s KILL "$step_pid" "${pids[@]}" 2>/dev/null || true
}

cleanup() {
    stop_step
    stop_root_processes
    unmount_root
    if [ -n "$(mounts_under_root)" ]; then
        echo "check-fresh.sh: still mounted under $root: $(mounts_under_root | tr '\n' ' ')" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# step NAME LOG COMMAND...: runs COMMAND with its output in LOG and prints one line. The
# command runs in a subshell of its own so that a failure inside it stops it (errexit does
# not hold in a condition).
step() {
    local name=$1 log=$logs/$2.log rc=0 t0=$SECONDS
    shift 2
    ("$@") >"$log" 2>&1 9>&- &
    step_pid=$!
    wait $step_pid || rc=$?
    step_pid=""
    if [ $rc -eq 0 ]; then
        echo "[ok] $name ($((SECONDS - t0)) s)"
    else
        echo "[FAIL] $name ($((SECONDS - t0)) s): see $log"
        exit 1
    fi
}

# The environment of the root's root user in a login shell, with nothing of this machine's.
root_env=(/usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

# in_root [VAR=VALUE...] COMMAND-LINE: runs a bash command line in the root as that user.
in_root() {
    local vars=()
    while [ $# -gt 1 ]; do
        vars+=("$1")
        shift
    done
    chroot "$root" "${root_env[@]}" "${vars[@]}" /bin/bash -c "$1"
}

host_tools() {
    if ! command -v debootstrap >/dev/null; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y --no-install-recommends debootstrap
    fi
    command -v debootstrap
    command -v git
}

bootstrap() {
    unmount_root
    if [ -e "$root" ]; then
        [ -z "$(mounts_under_root)" ] || { echo "still mounted under $root"; exit 1; }
        [ -e "$marker" ] || [ -z "$(ls -A "$root")" ] ||
            { echo "$root exists and is not a root this script made: not removing it"; exit 1; }
        rm -rf --one-file-system "$root"
    fi
    mkdir -p "$root"
    touch "$marker"
    debootstrap --variant=minbase "$suite" "$root" "$mirror"
    # apt sources as a Debian 12 installation has them: the release, its updates, security.
    rm -f "$root/etc/apt/sources.list"
    cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    touch "$root/.vexmoor-bootstrapped"
}

mount_root() {
    local d
    rm -f "$root/etc/resolv.conf"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    for d in proc sys dev dev/pts dev/shm; do
        mkdir -p "$root/$d"
        mountpoint -q "$root/$d" || mount --bind "/$d" "$root/$d"
    done
}

# The sources as /src/main: a clone of the committed HEAD, or the working tree's tracked and
# untracked files (not ignored ones, not files deleted from it); ../shared as /src/shared.
copy_sources() {
    rm -rf --one-file-system "$root/src"
    mkdir -p "$root/src/main"
    if [ $worktree -eq 1 ]; then
        git -C "$repo" ls-files -z -co --exclude-standard |
            while IFS= read -r -d '' f; do
                if [ -e "$repo/$f" ] || [ -L "$repo/$f" ]; then
                    printf '%s\0' "$f"
                fi
            done |
            tar -C "$repo" --null --no-recursion -T - -cf - | tar -C "$root/src/main" -xpf -
    else
        local head
        head=$(git -C "$repo" rev-parse HEAD)
        git clone -q --no-checkout "$repo" "$root/src/main"
        git -C "$root/src/main" checkout -q --detach "$head"
    fi
    if [ -d "$repo/../shared" ]; then
        cp -a "$repo/../shared" "$root/src/shared"
    else
        echo "no ../shared beside the repository: the corpus tests will skip"
    fi
    find "$root/src/main" -type f | wc -l
}

# scripts/run.sh on an X server of the root's own, until a window named Vexmoor is mapped.
run_shows_window() {
    local display_file=$root/tmp/vexmoor-check-display display run_pid deadline exe
    rm -f "$display_file"
    # Xvfb picks a free display itself: the host's X servers share the abstract socket names.
    chroot "$root" "${root_env[@]}" /bin/bash -c \
        'exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>/tmp/vexmoor-check-display' \
        >"$logs/xvfb.log" 2>&1 &
    for _ in $(seq 200); do
        [ -s "$display_file" ] && break
        sleep 0.05
    done
    [ -s "$display_file" ] || { echo "Xvfb did not start within 10 s"; exit 1; }
    display=":$(head -n1 "$display_file")"
    echo "Xvfb on $display"

    # run.sh installs, builds, then execs the program: the process started here becomes it.
    chroot "$root" "${root_env[@]}" DISPLAY="$display" /bin/bash -c \
        'cd /src/main && exec scripts/run.sh' >"$logs/run-program.log" 2>&1 &
    run_pid=$!
    deadline=$((SECONDS + build_wait))
    while :; do
        kill -0 "$run_pid" 2>/dev/null ||
            { echo "scripts/run.sh ended before its window showed: see run-program.log"; exit 1; }
        exe=$(readlink "/proc/$run_pid/exe" 2>/dev/null || true)
        [[ $exe == */build/release/src/app/vexmoor ]] && break
        [ $SECONDS -lt $deadline ] ||
            { echo "scripts/run.sh did not start the program within $build_wait s"; exit 1; }
        sleep 2
    done
    echo "program started after $((SECONDS - deadline + build_wait)) s"
    deadline=$((SECONDS + window_wait))
    until in_root DISPLAY="$display" 'xdotool search --onlyvisible --name "^Vexmoor"' ; do
        kill -0 "$run_pid" 2>/dev/null || { echo "the program ended without a window"; exit 1; }
        [ $SECONDS -lt $deadline ] ||
            { echo "no window named Vexmoor mapped within $window_wait s"; exit 1; }
        sleep 0.5
    done
    in_root DISPLAY="$display" 'xwininfo -root -tree' | grep -i vexmoor
    stop_root_processes
}

echo "logs: $logs"
step "host tools (debootstrap, git)" host-tools host_tools
if [ $reuse -eq 1 ] && [ -e "$root/.vexmoor-bootstrapped" ]; then
    unmount_root
    echo "[ok] debootstrap $suite (reused $root)"
else
    step "debootstrap $suite into $root from $mirror" debootstrap bootstrap
fi
step "mounts and resolv.conf" mounts mount_root
if [ $worktree -eq 1 ]; then
    step "sources: working tree of $repo" sources copy_sources
else
    step "sources: clone of $(git -C "$repo" rev-parse --short HEAD)" sources copy_sources
fi
step "scripts/setup.sh" setup in_root 'cd /src/main && scripts/setup.sh'
step "scripts/test.sh" test in_root 'cd /src/main && scripts/test.sh'
step "scripts/run.sh shows the Vexmoor window" run run_shows_window
echo "all steps passed; logs in $logs"
