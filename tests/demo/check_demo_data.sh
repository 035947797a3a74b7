#!/bin/sh
# The demo keeps to its own folders: after a run, a user's data folder (with
# a marker file in the gateway's place) is as it was; and a gateway that does
# not start makes the demo end non-zero, saying why.
set -eu
demo=$1
user=$(mktemp -d)
trap 'rm -rf "$user"' EXIT
mkdir -p "$user/data/CelloBlip"
echo marker >"$user/data/CelloBlip/marker"
before=$(cd "$user/data" && find . -exec ls -ld --time-style=full-iso {} + | sort)

XDG_DATA_HOME="$user/data" QT_QPA_PLATFORM=offscreen "$demo" --selftest >"$user/run.txt" 2>&1 ||
    { cat "$user/run.txt"; echo "FAIL: the demo's self-test failed"; exit 1; }
after=$(cd "$user/data" && find . -exec ls -ld --time-style=full-iso {} + | sort)
if [ "$before" != "$after" ]; then
    echo "FAIL: the demo changed the user's data folder"
    echo "before:"; echo "$before"; echo "after:"; echo "$after"
    exit 1
fi

if QT_QPA_PLATFORM=offscreen "$demo" --selftest --celloblip /bin/true >"$user/refused.txt" 2>&1; then
    cat "$user/refused.txt"; echo "FAIL: the demo ended with 0 without its gateway"; exit 1
fi
grep -q "demo: the gateway did not start" "$user/refused.txt" ||
    { cat "$user/refused.txt"; echo "FAIL: the demo did not say why it ended"; exit 1; }
echo "PASS"
