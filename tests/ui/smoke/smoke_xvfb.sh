#!/usr/bin/env bash
# Smoke run of the real program under Xvfb, with a private HOME: start the executable on a virtual display,
# wait until it shows a window (then take a screenshot and end it) or exits by itself (then it must exit
# with 0), and fail on a crash, a critical log record or a crash file.
#   smoke_xvfb.sh VELARION_EXE GALLERY_EXE OUT_DIR [ARGS...]
# Screenshots and the program's output go to OUT_DIR. Exits 77 (skipped) when xvfb-run or xdotool is
# missing. Set VELARION_SMOKE_REQUIRE_WINDOW=1 to fail when no window appears.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  exe=$1 gallery=$2 out=$3
  shift 3
  "$exe" "$@" >"$out/stdout.txt" 2>"$out/stderr.txt" &
  pid=$!
  window=""
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  if [ -n "$window" ]; then
    sleep 1
    "$gallery" --screenshot "$out/window.png"
    echo "window $window shown; screenshot $out/window.png"
    kill -TERM "$pid"
    wait "$pid" || true
    exit 0
  fi
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: no window and no exit within 30 s"
    kill -KILL "$pid"
    exit 1
  fi
  rc=0
  wait "$pid" || rc=$?
  if [ "${VELARION_SMOKE_REQUIRE_WINDOW:-0}" = "1" ]; then
    echo "FAIL: the program exited with $rc without showing a window"
    exit 1
  fi
  if [ "$rc" -ne 0 ]; then
    echo "FAIL: the program exited with $rc"
    cat "$out/stderr.txt"
    exit 1
  fi
  echo "the program exited with 0 without a window"
  exit 0
fi

exe=$1 gallery=$2 out=$3
shift 3
for tool in xvfb-run xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.txt
home=$(mktemp -d "${TMPDIR:-/tmp}/velarion-smoke-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb

status=0
xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inside "$exe" "$gallery" "$out" "$@" || status=$?
if grep -q "CRITICAL" "$out/stderr.txt" 2>/dev/null; then
  echo "FAIL: critical records on standard error:"
  grep "CRITICAL" "$out/stderr.txt"
  status=1
fi
if [ -n "$(find "$home" -name '*crash*.log' -print -quit)" ]; then
  echo "FAIL: the program wrote a crash file:"
  find "$home" -name '*crash*.log'
  status=1
fi
exit "$status"
