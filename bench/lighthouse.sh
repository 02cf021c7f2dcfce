#!/bin/sh
# Lighthouse (npm `lighthouse` 12.x, not a dependency of the repo: give its folder in
# TV_LIGHTHOUSE_DIR, where `npm install lighthouse@12` was run) against the control page served
# by the real agent, with Debian's Chromium: the dashboard of a paired agent and the wizard of an
# unpaired one, each with the desktop preset and with the default mobile settings (4x CPU
# throttling, simulated slow 4G). Prints the four category scores and every failing audit.
#
#   unshare --net sh -c 'ip link set lo up; TV_LIGHTHOUSE_DIR=/tmp/lh bench/lighthouse.sh build/linux'
#
# Port 17321 must be free: run it in a private network namespace as above. The figures move with
# the machine's load (total blocking time above all): take the median of a few runs.
set -eu

build=${1:-build/linux}
lh="${TV_LIGHTHOUSE_DIR:?TV_LIGHTHOUSE_DIR: the folder where lighthouse is installed}/node_modules/.bin/lighthouse"
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/tv-lighthouse-XXXXXX)
agent_pid=""
service_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

python3 "$here/tools/fake-service/fake_service.py" serve --port 0 --port-file "$work/port" >/dev/null 2>&1 &
service_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.1; done
service="http://127.0.0.1:$(cat "$work/port")"

start_agent() { # $1: data folder
    "$build/tavelo-varno" -no-tray -data-dir "$1" -server "$service" >"$work/agent.out" 2>&1 &
    agent_pid=$!
    until curl -fs -o /dev/null http://127.0.0.1:17321/; do sleep 0.1; done
}
stop_agent() {
    kill "$agent_pid"
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=""
}

run() { # $1: what, then lighthouse's own options
    what=$1
    shift
    CHROME_PATH=/usr/bin/chromium "$lh" http://127.0.0.1:17321/ --quiet --output=json \
        --output-path="$work/report.json" --chrome-flags="--headless=new --no-sandbox" "$@"
    node -e '
        const r = require(process.argv[1]);
        const c = r.categories;
        const s = (k) => Math.round(c[k].score * 100);
        console.log(`${process.argv[2]}: performance ${s("performance")}, accessibility ${s("accessibility")}, ` +
            `best practices ${s("best-practices")}, SEO ${s("seo")}; TBT ${Math.round(r.audits["total-blocking-time"].numericValue)} ms, ` +
            `LCP ${Math.round(r.audits["largest-contentful-paint"].numericValue)} ms`);
        for (const a of Object.values(r.audits))
            if (a.score !== null && a.score < 0.9 && a.scoreDisplayMode !== "informative" && a.scoreDisplayMode !== "manual")
                console.log(`  failing: ${a.id} (${a.score}) ${a.displayValue || ""}`);
    ' "$work/report.json" "$what"
    # TV_LIGHTHOUSE_OUT: a folder to keep each whole report in, for a closer look.
    if [ -n "${TV_LIGHTHOUSE_OUT:-}" ]; then
        mkdir -p "$TV_LIGHTHOUSE_OUT"
        cp "$work/report.json" "$TV_LIGHTHOUSE_OUT/$(echo "$what" | tr -c 'a-z0-9\n' '-').json"
    fi
}

# The dashboard: paired (a token the stand-in knows), set-up done, a printer that takes anything.
mkdir -m 700 "$work/paired"
token="tok-lighthouse"
curl -fs -X POST -d "{\"token\":\"$token\",\"agent_name\":\"Caja 1\",\"org_name\":\"Tienda de pruebas\"}" \
    "$service/admin/agents" >/dev/null
: >"$work/printer"
"$build/config_tool" "$work/paired/config.json" "$token" "$work/printer" >/dev/null
start_agent "$work/paired"
page_token=$(curl -fs http://127.0.0.1:17321/ | sed -n 's/.*const TOKEN = "\([0-9a-f]*\)".*/\1/p')
curl -fs -X POST -H "X-Varno-Token: $page_token" -H "Content-Type: application/json" \
    http://127.0.0.1:17321/api/setup-done >/dev/null
run "dashboard, desktop" --preset=desktop
run "dashboard, mobile"
stop_agent

# The wizard: a fresh, unpaired agent.
mkdir -m 700 "$work/fresh"
start_agent "$work/fresh"
run "wizard, desktop" --preset=desktop
run "wizard, mobile"
