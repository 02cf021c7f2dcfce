#!/usr/bin/env bash
# A newcomer's first minutes, measured: on a clean Debian 12 (a debootstrap folder with git, as a
# developer's fresh machine has), the time from `git clone` to the control page answering on
# 127.0.0.1:17321 when the README's `scripts/run` is the only command typed. Installing the
# packages, configuring, building and starting are all inside that time; preparing the clean
# system is not (it is made once and copied for each run).
#   sudo bench/newcomer.sh [RUNS]     default 1 run; root, the network and free ports 17321/8787
# Environment: TV_NEWCOMER_DIR (default /var/tmp/tavelo-newcomer) holds the clean system.
# Prints one line per run: clone, setup+configure, build, start, total (seconds).
set -euo pipefail
export LC_ALL=C # times with a decimal point
cd "$(dirname "$0")/.."
repo="$PWD"
runs="${1:-1}"
dir="${TV_NEWCOMER_DIR:-/var/tmp/tavelo-newcomer}"
[ "$(id -u)" = 0 ] || { echo "needs root (debootstrap, chroot)" >&2; exit 2; }
# Whether something accepts connections on 127.0.0.1:PORT (bash's own connect, no program started).
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for port in 17321 8787; do
  if listening "$port"; then
    echo "port $port is in use here: stop what holds it first" >&2
    exit 2
  fi
done
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap

mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror="${mirror:-http://deb.debian.org/debian}"
base="$dir/base"
if [ ! -f "$base/.ready" ]; then
  rm -rf "$base"
  mkdir -p "$dir"
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$base" "$mirror"
  # The same package sources and apt settings as this machine.
  cp /etc/apt/sources.list.d/*.sources "$base/etc/apt/sources.list.d/" 2>/dev/null || true
  cp /etc/apt/apt.conf.d/99* "$base/etc/apt/apt.conf.d/" 2>/dev/null || true
  touch "$base/.ready"
fi

root="$dir/run"
mounted=()
umount_all() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  mounted=()
}
stop_run() {
  pkill -f "$root/" 2>/dev/null || true
  # What scripts/run started inside the folder.
  for p in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$p/root" 2>/dev/null)" = "$root" ] && kill -9 "$p" 2>/dev/null || true
  done
  umount_all
}
# A fifo nobody writes to: reading it with a time limit is a sleep that starts no process.
tick=$(mktemp -u)
mkfifo "$tick"
trap 'stop_run; rm -rf "$root" "$tick"' EXIT

printf '%-4s %7s %15s %7s %7s %7s\n' run clone setup+config build start total
for ((n = 1; n <= runs; n++)); do
  stop_run
  rm -rf "$root"
  cp -a "$base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted+=("$root/$m")
  done
  mkdir -p "$root/src"
  mount --bind -o ro "$repo" "$root/src"
  mounted+=("$root/src")
  log="$dir/run-$n.log"

  # The meter must not take the two cores it measures: times come from the shell itself, and
  # the page is asked for (curl) only once something accepts connections on its port.
  t0=$EPOCHREALTIME
  chroot "$root" git clone -q /src /home/newcomer/tavelo-varno
  t_clone=$EPOCHREALTIME
  # scripts/run in the background; its output lines timed as they come.
  (chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /home/newcomer/tavelo-varno/scripts/run 2>&1 | while IFS= read -r line; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
  done) >"$log" &
  served=""
  for _ in $(seq 1800); do
    if listening 17321; then
      if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:17321/ 2>/dev/null)" = 200 ]; then
        served=$EPOCHREALTIME
        break
      fi
    fi
    read -r -t 0.2 <>"$tick" || true
  done
  if [ -z "$served" ]; then
    echo "run $n: the page never answered; the output is in $log" >&2
    exit 1
  fi
  # The build starts with ninja's first step; the agent starts after the build's last line.
  t_build=$(awk '/\[1\/[0-9]+\]/ {print $1; exit}' "$log")
  t_built=$(awk '/\[[0-9]+\/[0-9]+\]/ {t = $1} END {print t}' "$log")
  awk -v n="$n" -v a="$t0" -v b="$t_clone" -v c="${t_build:-$t_clone}" -v d="${t_built:-$t_clone}" \
    -v e="$served" 'BEGIN { printf "%-4s %7.1f %15.1f %7.1f %7.1f %7.1f\n", n, b - a, c - b, d - c, e - d, e - a }'
done
