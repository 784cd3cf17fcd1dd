#!/usr/bin/env bash
# Runs a command on a virtual X screen of its own, with Qt's X11 platform: for tests of what only a
# real display has (the tray item). The screen goes away with the command.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "con_xvfb: manca Xvfb (scripts/setup installa xvfb)" >&2; exit 1; }
cartella="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 "${OM_XVFB_SCHERMO:-1280x800}x24" -nolisten tcp 3>"$cartella/schermo" 2>"$cartella/log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$cartella"' EXIT
# A loaded machine may take a while to start it: the wait ends as soon as it is up.
for _ in $(seq 1 600); do
  [ -s "$cartella/schermo" ] && break
  sleep 0.1
done
[ -s "$cartella/schermo" ] || { echo "con_xvfb: Xvfb non è partito" >&2; cat "$cartella/log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$cartella/schermo")" QT_QPA_PLATFORM=xcb
"$@"
