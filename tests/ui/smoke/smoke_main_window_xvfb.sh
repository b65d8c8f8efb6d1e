#!/usr/bin/env bash
# The real program under Xvfb, driven as a person would, in light and dark: the empty window, a PDF given
# on the command line, and the output after a click on Anonymize, each as a screenshot in OUT_DIR. The
# Italian fixture pipeline stands in for the installed model in a private HOME.
#   smoke_main_window_xvfb.sh VELARION_EXE GALLERY_EXE OUT_DIR FIXTURES_DIR
# Exits 77 (skipped) when xvfb-run, xdotool or qpdf is missing or the fixtures are absent.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  exe=$1 gallery=$2 out=$3 pdf=$4 theme=$5
  # The main window: the program's visible window wider than the splash.
  find_main_window() {
    local pid=$1 w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
      local width
      width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
      if [ -n "$width" ] && [ "$width" -gt 900 ]; then
        echo "$w"
        return 0
      fi
    done
    return 1
  }
  run_case() { # name, then the program's arguments
    local name=$1
    shift
    "$exe" "$@" >"$out/stdout-$name.txt" 2>"$out/stderr-$name.txt" &
    local pid=$! window=""
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      window=$(find_main_window "$pid" || true)
      [ -n "$window" ] && break
      sleep 0.2
    done
    if [ -z "$window" ]; then
      echo "FAIL: no main window for $name"
      cat "$out/stderr-$name.txt"
      kill -KILL "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 2 # the files given are read behind the busy indicator
    "$gallery" --screenshot "$out/$name-$theme.png"
    echo "$name ($theme): $out/$name-$theme.png"
    if [ "$name" = "loaded" ]; then
      # Anonymize is the first button of the result tabs' toolbar: the window sits at the screen's origin
      # and the split gives the input panel 450 of its 1400 pixels.
      local x=510
      xdotool mousemove --window "$window" "$x" 85 click 1
      sleep 3
      "$gallery" --screenshot "$out/anonymized-$theme.png"
      echo "anonymized ($theme): $out/anonymized-$theme.png"
    fi
    kill -TERM "$pid"
    wait "$pid" || true
  }
  run_case empty
  run_case loaded "$pdf"
  exit 0
fi

exe=$1 gallery=$2 out=$3 fixtures=$4
for tool in xvfb-run xdotool qpdf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
pipeline=$fixtures/spacy/pipelines/it_test_ner_lg
if [ ! -d "$pipeline" ]; then
  echo "SKIP: fixture pipeline not found at $pipeline"
  exit 77
fi

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/velarion-smoke-mw-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A one-page PDF with a text layer: written by hand, its cross-reference table rebuilt by qpdf.
cat >"$work/raw.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << >> stream
BT /F1 14 Tf 72 760 Td (Spett.le Mario Rossi, Via Roma 12, Milano) Tj 0 -24 Td (Codice fiscale: RSSMRA85T10A562S) Tj 0 -24 Td (IBAN IT60X0542811101000000123456) Tj 0 -24 Td (Email: mario.rossi@example.com) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
qpdf "$work/raw.pdf" "$work/lettera.pdf" 2>/dev/null || [ -s "$work/lettera.pdf" ]

status=0
for theme in light dark; do
  home=$work/home-$theme
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
  export XDG_RUNTIME_DIR=$home/runtime LANG=C.UTF-8 LC_ALL=C.UTF-8
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Velarion" && chmod 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_DATA_HOME/Velarion/Velarion/models/it_core_news_lg"
  cp -r "$pipeline" "$XDG_DATA_HOME/Velarion/Velarion/models/it_core_news_lg/it_core_news_lg-3.7.0"
  printf '[appearance]\ntheme=%s\n\n[languages]\nworking=it\n\n[ocr]\nskipped=true\n' "$theme" \
    >"$XDG_CONFIG_HOME/Velarion/Velarion.conf"
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" --inside "$exe" "$gallery" "$out" "$work/lettera.pdf" "$theme" \
    || status=1
  if grep -q "CRITICAL" "$out"/stderr-*.txt 2>/dev/null; then
    echo "FAIL: critical records on standard error"
    grep "CRITICAL" "$out"/stderr-*.txt
    status=1
  fi
  if [ -n "$(find "$home" -name '*crash*.log' -print -quit)" ]; then
    echo "FAIL: the program wrote a crash file"
    status=1
  fi
done
exit "$status"
