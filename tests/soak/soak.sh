#!/usr/bin/env bash
# Fault soak: tavkon-poll against tavkon-sim over TCP while the simulator
# drops, corrupts, cuts short and delays a share of its replies.
#   soak.sh SIM POLL PERCENT
# PERCENT of the first FAULTY replies are spoiled, a quarter each way; the
# replies after them are clean, so the image must end equal to the model.
# Passes when: poll finishes within its time bound, some reply was accepted,
# the last cycle shows every register at the simulator's value, every write
# was acknowledged or its loss reported through a give-up (and the exit
# status is 1 then, 0 otherwise), and neither program reports an error or a
# leak (in a sanitizer build).
set -uo pipefail
sim=$1 poll=$2 percent=$3
faulty=${SOAK_FAULTY_REPLIES:-240}
cycles=${SOAK_CYCLES:-160}
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "soak at $percent % faults: $*" >&2
    for f in sim.err poll.err; do [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -20 "$work/$f" >&2; }; done
    exit 1
}

share=$(awk -v p="$percent" 'BEGIN { printf "%.4f", p / 400 }')  # a quarter of the faults each way
"$sim" --tcp 0 --drop "$share" --corrupt "$share" --cut "$share" --delay "$share" --delay-ms 600 \
    --fault-replies "$faulty" --seed "$((percent + 1))" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && break
    sleep 0.1
done
address=$(head -n 1 "$work/sim.out")
[ -n "$address" ] || fail "the simulator named no line"

# Register 20 goes out as an "S" frame; 22 and 16 as "M" frames.
timeout --kill-after=5 90 "$poll" --tcp "$address" --write 20=1500 --write 22=0x1234 --write 16=7 \
    --count "$cycles" --interval 5 --timeout 250 --format json >"$work/poll.out" 2>"$work/poll.err"
status=$?
[ $status -eq 124 ] || [ $status -eq 137 ] && fail "tavkon-poll did not finish within 90 s"
kill -INT "$sim_pid"
wait "$sim_pid"
sim_status=$?
sim_pid=
[ $sim_status -eq 0 ] || fail "tavkon-sim exited with $sim_status"
if grep -E "ERROR: (Address|Leak|Undefined|Thread)Sanitizer|runtime error:" "$work/poll.err" "$work/sim.err" >/dev/null; then
    fail "a sanitizer reported an error"
fi

last=$(grep '"cycle"' "$work/poll.out" | tail -n 1)
summary=$(grep '"summary"' "$work/poll.out")
[ -n "$last" ] && [ -n "$summary" ] || fail "no cycle or summary in the output"
given_up=$(sed -E 's/.*"given_up":([0-9]+).*/\1/' <<<"$summary")
unacknowledged=$(sed -nE 's/.*: ([0-9]+) of [0-9]+ write\(s\) not acknowledged.*/\1/p' "$work/poll.err")
if [ -n "$unacknowledged" ] && [ "$given_up" -eq 0 ]; then
    fail "$unacknowledged write(s) neither acknowledged nor given up"
fi
# 1 says a write was not acknowledged; anything else but 0 is a fault.
[ $status -eq 0 ] || { [ $status -eq 1 ] && [ -n "$unacknowledged" ]; } || fail "tavkon-poll exited with $status"
[ $status -eq 1 ] || [ -z "$unacknowledged" ] || fail "tavkon-poll exited with 0 with write(s) not acknowledged"
grep -q "not sent" "$work/poll.err" && fail "a write was never sent"

# The simulator's model: two-digit registers start at 100 + r, the others at
# 1000 + r; a written register holds its new value once the write is
# acknowledged, and either value when its write was given up.
for reg in 0 2 $(seq 10 29); do
    value=$(sed -E "s/.*\"$reg\":([0-9]+).*/\1/" <<<"$last")
    case $reg in 0|2|18|19|29) start=$((100 + reg)) ;; *) start=$((1000 + reg)) ;; esac
    case $reg in 20) written=1500 ;; 22) written=4660 ;; 16) written=7 ;; *) written= ;; esac
    if [ -z "$written" ]; then
        [ "$value" = "$start" ] || fail "register $reg ends at $value, the model holds $start"
    elif [ -z "$unacknowledged" ]; then
        [ "$value" = "$written" ] || fail "register $reg ends at $value after its write of $written was acknowledged"
    else
        [ "$value" = "$written" ] || [ "$value" = "$start" ] ||
            fail "register $reg ends at $value, neither its start $start nor its write $written"
    fi
done
echo "soak at $percent % faults: $summary; $(tail -n 1 "$work/sim.err")"
