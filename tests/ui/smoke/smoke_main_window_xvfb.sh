#!/usr/bin/env bash
# The real program under Xvfb, driven as a person would, in light and dark: the empty window, then the
# whole workflow on a PDF given on the command line: Anonymize, the mapping session saved through the Qt
# file dialog, a new session, the saved one loaded back, an answer holding the session's aliases typed into
# the De-anonymize tab, De-anonymize, and its result saved as text. Every step is a screenshot in OUT_DIR;
# the saved session and the saved result are checked (the result must hold the letter's originals). The
# Italian fixture pipeline stands in for the installed model in a private HOME, with placeholder aliases so
# the answer can name them.
#   smoke_main_window_xvfb.sh VELARION_EXE GALLERY_EXE OUT_DIR FIXTURES_DIR
# Exits 77 (skipped) when xvfb-run, xdotool or qpdf is missing or the fixtures are absent.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  exe=$1 gallery=$2 out=$3 pdf=$4 theme=$5 files=$6
  # The virtual display must answer before anything runs on it. OUT_DIR/display-lost-THEME.txt tells the
  # caller it never did, or that it went away during the run (xvfb-run then exits 1 whatever the run did).
  display_ok=""
  for _ in $(seq 1 50); do
    if xdotool getmouselocation >/dev/null 2>&1; then
      display_ok=1
      break
    fi
    sleep 0.2
  done
  if [ -z "$display_ok" ]; then
    echo "the virtual display $DISPLAY does not answer"
    : >"$out/display-lost-$theme.txt"
    exit 3
  fi
  pid="" window="" display_lost=""
  fail() { # also names the program's other windows, a message box for one
    echo "FAIL ($theme): $*"
    if ! xdotool getmouselocation >/dev/null 2>&1; then
      echo "  the virtual display $DISPLAY stopped answering"
      display_lost=1
      return 1
    fi
    # The program could not reach a display that answers the tools: the X server refused it a connection
    # (seen under heavy load), which says nothing of the program either.
    if grep -qs "could not connect to display" "$out"/stderr-*-"$theme".txt; then
      echo "  the program could not connect to $DISPLAY"
      display_lost=1
      return 1
    fi
    local w
    if [ -n "$pid" ]; then
      for w in $(other_windows "$pid" "$window"); do
        echo "  window shown: $(xdotool getwindowname "$w" 2>/dev/null || true)"
      done
    fi
    w=$(xdotool getwindowfocus 2>/dev/null || true)
    echo "  input focus: ${w:-none} $(xdotool getwindowname "$w" 2>/dev/null || true)"
    "$gallery" --screenshot "$out/failure-$theme.png" 2>/dev/null || true
    return 1
  }
  shot() { # name: the screen once the last input has been painted
    sleep 0.4
    "$gallery" --screenshot "$out/$1-$theme.png"
    echo "$1 ($theme): $out/$1-$theme.png"
  }
  visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }
  # The main window: the program's visible window wider than the splash.
  find_main_window() {
    local pid=$1 w
    for w in $(visible_windows "$pid"); do
      local width
      width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
      if [ -n "$width" ] && [ "$width" -gt 900 ]; then
        echo "$w"
        return 0
      fi
    done
    return 1
  }
  # A visible window of the program whose title matches the regular expression, within the seconds given.
  wait_for_window() { # pid, title regex, seconds
    local pid=$1 re=$2 w
    for _ in $(seq 1 $(($3 * 10))); do
      w=$(xdotool search --all --onlyvisible --pid "$pid" --name "$re" 2>/dev/null | head -n 1 || true)
      if [ -n "$w" ]; then
        echo "$w"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  }
  is_visible() { visible_windows "$1" | grep -qx "$2"; }
  wait_until_gone() { # pid, window, seconds
    for _ in $(seq 1 $(($3 * 10))); do
      is_visible "$1" "$2" || return 0
      sleep 0.1
    done
    return 1
  }
  # The program's windows other than the main one (a message box, a dialog, a menu).
  other_windows() { visible_windows "$1" | grep -vx "$2" || true; }
  # The program has handled every input sent so far: the new session's question is asked (and answered
  # No). Input that reaches the window while a run holds the application-modal busy indicator is dropped,
  # so the question is asked again until it comes; X events are handled in order, so an earlier click has
  # then had its effect and been painted.
  settle() { # pid, main window
    local box
    for _ in 1 2 3 4 5 6; do
      shortcut "$2" ctrl+n
      if box=$(wait_for_window "$1" '^Confirm' 5); then
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key Escape
        wait_until_gone "$1" "$box" 10 && return 0
        return 1
      fi
    done
    return 1
  }
  # The Qt file dialog (it opens in the program's current folder, the run's private one): the file name
  # typed over the proposed one, then Enter. The completer's list may take the first Enter; a second one
  # is sent only when the dialog is still there after that.
  answer_file_dialog() { # pid, dialog, file name, screenshot name
    xdotool windowfocus --sync "$2" 2>/dev/null || true
    xdotool key ctrl+a
    xdotool type --delay 20 "$3"
    shot "$4"
    xdotool key Return
    wait_until_gone "$1" "$2" 3 && return 0
    xdotool key Return
    wait_until_gone "$1" "$2" 10
  }
  # Keys go to the window with the input focus, and Qt sends them on to the window it last saw gain the
  # focus. With no window manager that record can be left on a closed dialog (the busy indicator at start)
  # while the X focus is already back on the main window, so the focus is taken to the root window and
  # given back: Qt sees the main window gain it.
  root=$(xdotool search --maxdepth 0 "" 2>/dev/null | head -n 1)
  shortcut() { # main window, keys
    [ -z "$root" ] || xdotool windowfocus --sync "$root" 2>/dev/null || true
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key "$2"
  }
  start() { # name, then the program's arguments; sets pid and window
    local name=$1
    shift
    (cd "$files" && exec "$exe" "$@") >"$out/stdout-$name-$theme.txt" 2>"$out/stderr-$name-$theme.txt" &
    pid=$! window=""
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      window=$(find_main_window "$pid" || true)
      [ -n "$window" ] && break
      sleep 0.2
    done
    if [ -z "$window" ]; then
      cat "$out/stderr-$name-$theme.txt"
      kill -KILL "$pid" 2>/dev/null || true
      fail "no main window for $name"
      return 1
    fi
    # The files given are read behind the busy indicator.
    settle "$pid" "$window" || fail "the window takes no input" || return 1
  }
  stop() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
  }

  # Positions inside the 1400x900 window at the screen's origin (the split gives the input panel 450
  # pixels): Anonymize is the first button of the result tabs' toolbar; the De-anonymize tab is the second
  # tab; its answer editor, De-anonymize button and Save button (a menu: plain text, HTML).
  anonymize_xy=(510 85) deanon_tab_xy=(691 38) answer_xy=(921 322) deanon_btn_xy=(538 598)
  deanon_save_xy=(772 598)
  session_name=lettera.velsession result_name=risultato.txt
  session=$files/$session_name result=$files/$result_name
  # Every placeholder the fixture pipeline gives the letter; which PERSONA is the name depends on the
  # order of the findings, so both are there.
  answer="Gentile [PERSONA_1] [PERSONA_2], abbiamo ricevuto [CF_1], [IBAN_1] e [INDIRIZZO_1]. Risponderemo a [EMAIL_1]."

  empty_window() {
    start empty || return 1
    shot empty
    stop
  }

  workflow() {
    start loaded "$pdf" || return 1
    shot loaded
    xdotool mousemove --window "$window" "${anonymize_xy[@]}" click 1
    settle "$pid" "$window" || fail "no input taken after Anonymize" || return 1
    shot anonymized

    # Save session: the dialog proposes a bare name; the path typed is taken exactly.
    shortcut "$window" ctrl+shift+s
    local dialog
    dialog=$(wait_for_window "$pid" '^Save mapping session' 20) || fail "no save session dialog" || return 1
    answer_file_dialog "$pid" "$dialog" "$session_name" session-save-dialog || fail "the save session dialog stayed open" || return 1
    # The file is written once the dialog has closed.
    settle "$pid" "$window" || fail "no input taken after saving the session" || return 1
    [ -s "$session" ] || fail "no session file at $session" || return 1
    shot session-saved

    # New session: its question answered Yes (the dialog's default is No).
    shortcut "$window" ctrl+n
    dialog=$(wait_for_window "$pid" '^Confirm' 20) || fail "no question for the new session" || return 1
    shot new-session-question
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool key y
    wait_until_gone "$pid" "$dialog" 10 || fail "the new session question stayed open" || return 1
    shot new-session

    # Load session: nothing unsaved, so no question first; success shows no message box, only the footer.
    shortcut "$window" ctrl+shift+o
    dialog=$(wait_for_window "$pid" '^Open mapping session' 20) || fail "no load session dialog" || return 1
    answer_file_dialog "$pid" "$dialog" "$session_name" session-load-dialog || fail "the load session dialog stayed open" || return 1
    settle "$pid" "$window" || fail "no input taken after loading" || return 1
    [ -z "$(other_windows "$pid" "$window")" ] || fail "a window left open after loading" || return 1
    shot session-loaded

    # The De-anonymize tab, the answer typed, De-anonymize.
    xdotool mousemove --window "$window" "${deanon_tab_xy[@]}" click 1
    shot deanonymize-tab
    xdotool mousemove --window "$window" "${answer_xy[@]}" click 1
    xdotool type --delay 3 "$answer"
    settle "$pid" "$window" || fail "no input taken after typing the answer" || return 1
    shot answer
    xdotool mousemove --window "$window" "${deanon_btn_xy[@]}" click 1
    settle "$pid" "$window" || fail "no input taken after De-anonymize" || return 1
    [ -z "$(other_windows "$pid" "$window")" ] || fail "a window left open after De-anonymize" || return 1
    shot deanonymized

    # The result saved as plain text through the Save button's menu (its first entry).
    xdotool mousemove --window "$window" "${deanon_save_xy[@]}" click 1
    local menu=""
    for _ in $(seq 1 100); do
      menu=$(other_windows "$pid" "$window" | head -n 1)
      [ -n "$menu" ] && break
      sleep 0.1
    done
    [ -n "$menu" ] || fail "no menu under Save" || return 1
    shot result-save-menu
    xdotool key Down Return
    dialog=$(wait_for_window "$pid" '^Save as' 20) || fail "no save dialog for the result" || return 1
    answer_file_dialog "$pid" "$dialog" "$result_name" result-save-dialog || fail "the result's save dialog stayed open" || return 1
    settle "$pid" "$window" || fail "no input taken after saving the result" || return 1
    [ -s "$result" ] || fail "no result file at $result" || return 1
    shot result-saved
    local original
    for original in "Mario Rossi" "Via Roma 12" "RSSMRA85T10A562S" "IT60X0542811101000000123456" \
      "mario.rossi@example.com"; do
      grep -qF "$original" "$result" || fail "the result lacks \"$original\": $(cat "$result")" || return 1
    done
    if grep -qE '\[[A-Z]+_[0-9]+\]' "$result"; then
      fail "an alias left in the result: $(cat "$result")"
      return 1
    fi
    echo "result ($theme): $(cat "$result")"
    stop
  }
  if ! empty_window || ! workflow; then
    stop
    if [ -n "$display_lost" ]; then
      : >"$out/display-lost-$theme.txt"
      exit 3
    fi
    exit 1
  fi
  exit 0
fi

# The program runs in the private folder: its own path absolute.
exe=$(realpath "$1") gallery=$(realpath "$2") out=$3 fixtures=$4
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
  # Placeholder aliases ("[PERSONA_1]" ...) so the answer typed into the De-anonymize tab can name them.
  printf '[anon]\nalias_style=placeholder\n\n[appearance]\ntheme=%s\n\n[languages]\nworking=it\n\n[ocr]\nskipped=true\n' \
    "$theme" >"$XDG_CONFIG_HOME/Velarion/Velarion.conf"
  # The saved session and the saved result stay inside the run's private folder.
  files=$work/files-$theme
  # C.UTF-8 gives the English texts the dialogs are found by.
  export QT_QPA_PLATFORM=xcb
  # A free display from a random number on (-n before -a: xvfb-run searches from the number it holds when
  # it reads -a), so runs started together do not race for the same one. A display that did not answer
  # is an X server that did not come up or went away: that run is made once more on a new one.
  for attempt in 1 2; do
    rm -rf "$files" && mkdir -m 700 "$files"
    rm -f "$out/display-lost-$theme.txt" "$out"/stderr-*-"$theme".txt
    rc=0
    xvfb-run -n $((100 + RANDOM % 800)) -a -e "$out/xvfb-$theme.txt" -s "-screen 0 1600x1000x24" \
      bash "$0" --inside "$exe" "$gallery" "$out" "$work/lettera.pdf" "$theme" "$files" || rc=$?
    if [ -e "$out/display-lost-$theme.txt" ] && [ "$attempt" -eq 1 ]; then
      echo "the virtual display failed ($theme): once more on a new one"
      continue
    fi
    break
  done
  [ "$rc" -eq 0 ] || status=1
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
