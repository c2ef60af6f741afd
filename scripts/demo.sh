#!/usr/bin/env bash
# The demo: builds everything, prints the site page's address, starts a simulated terminal that punches every
# few seconds, a second one that pushes its punches to sync over HTTP
# (PUSH_DEMO=0 leaves it out) and a local attendance service that prints what
# it receives, then runs `sync` against them until Ctrl+C. Ctrl+C reaches only sync, so it
# stops while the terminal and the service are still there; the script then
# stops the two processes it started.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"

build="${BUILD_DIR:-$here/out/plain}"
demo="$here/out/demo"
punch_every="${PUNCH_EVERY:-5}"
push_demo="${PUSH_DEMO:-1}"
push_port="${DEMO_PUSH_PORT:-47444}"
status_port="${DEMO_STATUS_PORT:-47480}"

mkdir -p "$demo"
# The build of the test script's plain stage; its output only when it fails.
build_log="$demo/build.log"
echo "Building in $build..."
if ! { cmake --preset plain -B "$build" &&
       cmake --build "$build" -j "$(nproc)" --target sync zksim attendance-service rosterpush facultypush; } \
       >"$build_log" 2>&1; then
    tail -n 60 "$build_log"
    echo "The build failed; its whole output is in $build_log" >&2
    exit 1
fi

base_url="$(sed -n 's/^SERVICE_BASE_URL:STRING=//p' "$build/CMakeCache.txt")"
service_port="${base_url##*:}"
case "$base_url" in
    https://localhost:*|https://127.0.0.1:*) ;;
    *) echo "the demo needs a build whose SERVICE_BASE_URL is local (got $base_url)" >&2; exit 1 ;;
esac

mkdir -p "$demo/ca" "$demo/bin"
ca="$demo/ca"
if [ ! -f "$ca/server.pem" ]; then
    echo "Making a demo CA in $ca"
    (
        cd "$ca"
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 365 \
            -subj "/CN=attendance-link demo CA" -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 365 \
            -extfile server.ext 2>/dev/null
    )
fi

# The ids of the processes themselves (not of the filters that prefix their
# lines), so that exactly these are stopped.
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Each in a session of its own, so Ctrl+C in this console does not reach
# them; their line prefixers ignore it for the same reason.
prefix_lines() { trap '' INT; exec sed -u "s/^/$1 /"; }

setsid "$build/tools/service/attendance-service" --cert "$ca/server.pem" --key "$ca/server.key" \
    --port "$service_port" --roster "$here/tools/service/examples/roster.json" \
    > >(prefix_lines "[service]") 2>&1 &
service_pid=$!
pids+=("$service_pid")
# sync's uploads need it: wait until it listens, and stop here if it ended
# (the port taken by another run, say) instead of showing failed uploads.
service_up=""
for _ in $(seq 100); do
    kill -0 "$service_pid" 2>/dev/null || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$service_port") 2>/dev/null; then
        # Another program may hold the port; ours then ends at once.
        sleep 0.3
        kill -0 "$service_pid" 2>/dev/null && service_up=yes
        break
    fi
    sleep 0.1
done
if [ -z "$service_up" ]; then
    sleep 0.2  # its last lines
    echo "the local attendance service did not start on port $service_port (its lines above say why;" \
         "is another demo or test run using the port?)" >&2
    exit 1
fi

rm -f "$demo/terminal.port"
setsid "$build/tools/simulator/zksim" --address 127.0.0.1 --port 0 --port-file "$demo/terminal.port" \
    --config "$here/tools/simulator/examples/demo.json" --punch-every "$punch_every" \
    </dev/null > >(prefix_lines "[terminal]") 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$demo/terminal.port" ] && break; sleep 0.1; done
[ -s "$demo/terminal.port" ] || { echo "the simulated terminal did not start" >&2; exit 1; }
terminal_port="$(cat "$demo/terminal.port")"

cp "$build/sync/sync" "$demo/bin/sync"
cat >"$demo/bin/.env" <<ENV
# Settings of the demo: one simulated terminal on this machine.
DEVICE_IP=127.0.0.1
DEVICE_PORT=$terminal_port
INSPATH=demo-school
API_KEY=demo-key
# The site page: open it in a browser on this machine.
STATUS_PORT=$status_port
ENV

# The pushing terminal calls sync from an address of its own, the one
# PUSH_DEVICES admits. It starts before sync listens, so it tries again
# every 2 s until sync answers its options request.
if [ "$push_demo" != 0 ]; then
    cat >>"$demo/bin/.env" <<ENV
# A second simulated terminal that pushes its punches to sync over HTTP.
PUSH_PORT=$push_port
PUSH_DEVICES=127.0.0.2
PUSH_BIND=127.0.0.1
ENV
    setsid "$build/tools/simulator/zksim" --push "127.0.0.1:$push_port" --address 127.0.0.2 \
        --serial DEMO0000002 --error-delay 2 --config "$here/tools/simulator/examples/demo.json" \
        --punch-every "$punch_every" </dev/null > >(prefix_lines "[push terminal]") 2>&1 &
    pids+=($!)
fi

echo
echo "Site page: http://127.0.0.1:$status_port/  (open it in a browser: every terminal at a glance)"
echo
echo "Simulated terminal on 127.0.0.1:$terminal_port (a punch every ${punch_every}s),"
[ "$push_demo" = 0 ] ||
    echo "a pushing terminal on 127.0.0.2 calling sync on 127.0.0.1:$push_port (a punch every ${punch_every}s),"
echo "attendance service on $base_url. Running sync; Ctrl+C stops everything."
echo "sync writes log.txt into $demo."
echo
cd "$demo"
CURL_CA_BUNDLE="$ca/ca.pem" "$demo/bin/sync" || true
