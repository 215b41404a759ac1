# Shared by bench/run and bench/faults: the Release build, an X server of
# their own, busy processes, and a run of the program on the simulated card.
# Sourced with the repository's root as the working directory.

bench_build() {
    scripts/setup bench
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWDG_TESTS=OFF -DWDG_BENCH=ON >/dev/null
    cmake --build build/bench >/dev/null
    bin=$PWD/build/bench/bin
}

runtime=$(mktemp -d)
hogs=()
xpid=
bench_cleanup() {
    [ ${#hogs[@]} -gt 0 ] && kill "${hogs[@]}" 2>/dev/null || true
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
    rm -rf "$runtime"
}
trap bench_cleanup EXIT

start_x() {
    local fd dnum
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
    xpid=$!
    read -r -u "$fd" dnum
    export DISPLAY=:$dnum XDG_RUNTIME_DIR=$runtime WDGSIM_LOCK=$runtime/card.lock
    unset QT_QPA_PLATFORM
}

clk_tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
# kv "a=1 b=2" b  ->  2
kv() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }
elapsed_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN{print b - a}'; }
# wait_until T0 SECONDS: sleeps until SECONDS have passed since T0 ($EPOCHREALTIME).
wait_until() {
    while awk -v e="$(elapsed_since "$1")" -v s="$2" 'BEGIN{exit !(e < s)}'; do sleep 0.2; done
}

start_hogs() {
    for _ in $(seq "$(nproc)"); do
        ( while :; do :; done ) &
        hogs+=($!)
    done
}
stop_hogs() {
    [ ${#hogs[@]} -gt 0 ] && kill "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
    hogs=()
}

# launch JOURNAL SCENARIO: starts the program; sets pid, win, launched.
launch() {
    export WDGSIM_JOURNAL=$1 WDGSIM_SCENARIO=$2
    launched=$("$bin/wdg_xprobe" launch MainForm "$bin/wdgkeeper")
    pid=$(kv "$launched" pid)
    win=$(kv "$launched" window)
}

# close_program: the window manager's close request, then waits for the exit.
close_program() {
    "$bin/wdg_xprobe" close "$win"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}
