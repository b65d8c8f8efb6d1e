#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz/ and runs each:
# first over the kept regression inputs (fuzz/regressions/<target>/), then for FUZZ_SECONDS seconds
# (default 30) from the seeds, or for FUZZ_RUNS inputs from a fixed seed (the same inputs every time, as
# CI runs it). A crash leaves its input in build-fuzz/findings/<target>/; keep it as a regression input
# once mended.
#   scripts/fuzz.sh                  every target, 30 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh fuzz_docx   one target, longer
#   FUZZ_RUNS=20000 scripts/fuzz.sh  every target, a fixed number of inputs
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(fuzz_nlp_files fuzz_docx fuzz_session fuzz_pdf_stream)
fi

CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARION_FUZZ=ON \
  -DVELARION_BUILD_TESTS=OFF -DVELARION_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target "${TARGETS[@]}"

seed_corpus() { # target corpus-dir
  local target=$1 corpus=$2 fixtures=../shared/fixtures
  mkdir -p "$corpus"
  if [ -d "fuzz/seeds/$target" ]; then cp fuzz/seeds/"$target"/* "$corpus"/ 2>/dev/null || true; fi
  case "$target" in
    fuzz_nlp_files)
      # One selector byte, then a real file of the kind it selects.
      local p="$fixtures/spacy/pipelines/en_test_ner_listener"
      if [ -d "$p" ]; then
        { printf '\x00'; cat "$p/config.cfg"; } > "$corpus/config.bin"
        { printf '\x02'; cat "$p/tokenizer"; } > "$corpus/tokenizer.bin"
        { printf '\x03'; cat "$p/vocab/lookups.bin"; } > "$corpus/lookups.bin"
      fi
      for lang in it en; do
        if [ -f "$fixtures/spacy/tokenizer/$lang/tokenizer" ]; then
          { printf '\x02'; cat "$fixtures/spacy/tokenizer/$lang/tokenizer"; } > "$corpus/tokenizer-$lang.bin"
        fi
      done
      ;;
    fuzz_docx)
      (cd resources/docx_template && zip -q -r -X "$OLDPWD/$corpus/template.docx" .)
      ;;
  esac
}

status=0
for target in "${TARGETS[@]}"; do
  bin="$BUILD_DIR/fuzz-bin/$target"
  if [ -d "fuzz/regressions/$target" ] && [ -n "$(ls -A "fuzz/regressions/$target")" ]; then
    echo "== $target: regression inputs"
    "$bin" -rss_limit_mb=2048 -timeout=20 fuzz/regressions/"$target"/* || status=1
  fi
  corpus="$BUILD_DIR/corpus/$target"
  findings="$BUILD_DIR/findings/$target"
  mkdir -p "$findings"
  seed_corpus "$target" "$corpus"
  if [ -n "${FUZZ_RUNS:-}" ]; then
    budget=(-runs="$FUZZ_RUNS" -seed=1)
    echo "== $target: ${FUZZ_RUNS} inputs"
  else
    budget=(-max_total_time="$SECONDS_EACH")
    echo "== $target: ${SECONDS_EACH} s"
  fi
  "$bin" "${budget[@]}" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" 2>"$BUILD_DIR/$target.log" || {
      status=1; tail -n 60 "$BUILD_DIR/$target.log"; }
  grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$BUILD_DIR/$target.log" | tail -n 2 || true
done
exit $status
