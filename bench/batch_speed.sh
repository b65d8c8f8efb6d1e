#!/usr/bin/env bash
# Times the real `velarion --batch` as whole processes, as a user meets it:
#   (a) one Italian text of 1 MB, (b) one of 16 MB, (c) a folder of 100 mixed files (25 each of .txt, .md,
#   .docx and .pdf, about 8 kB of text each), each with VELARION_WORKERS=1 and =8 (or the counts given in
#   VELARION_BENCH_WORKERS; VELARION_BENCH_CASES picks some of "1MB 16MB 100files"), and start-up with the
#   model's load (a run on one short sentence, best of five).
# Prints wall time, user time and peak RSS of each run, the speed-up of the most workers over the fewest, MB
# of peak RSS per MB of input, and whether every worker count found the same values and (with placeholder
# aliases, which do not depend on chance) wrote the same bytes.
#
# Usage: bench/batch_speed.sh [path/to/velarion]        (default: build/bin/velarion)
#
# The run detects with the large Italian pipeline, installed as `it_core_news_lg` in a private data folder
# (XDG_DATA_HOME) of the run, so nothing of the user's own setup is read or changed. VELARION_BENCH_MODEL names
# the pipeline folder to install (the folder holding config.cfg): a published it_core_news_lg unpacked from its
# wheel (it_core_news_lg/it_core_news_lg-<version>/ inside it), or by default the reference fixture pipeline
# of the same architecture, ../shared/fixtures/spacy/pipelines/it_test_ner_lg beside the repository (see the
# fixtures' README). The texts and files are made by this script (python3, standard library only) from a
# fixed seed, so every run reads the same bytes. VELARION_BENCH_DIR names a folder to work in and keep (its
# inputs are made once and read again by later runs); by default a temporary folder is used and removed.
# Needs GNU time (/usr/bin/time, package "time").
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
exe="$(realpath "${1:-$repo/build/bin/velarion}")"
model="${VELARION_BENCH_MODEL:-$repo/../shared/fixtures/spacy/pipelines/it_test_ner_lg}"
counts="${VELARION_BENCH_WORKERS:-1 8}"
cases="${VELARION_BENCH_CASES:-1MB 16MB 100files}"

[[ -x "$exe" ]] || { echo "no executable at $exe" >&2; exit 2; }
[[ -f "$model/config.cfg" ]] || { echo "no pipeline at $model (set VELARION_BENCH_MODEL)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is missing: apt-get install time" >&2; exit 2; }

if [[ -n "${VELARION_BENCH_DIR:-}" ]]; then
    # A folder of an earlier run keeps its inputs, so that runs of two builds read the same files.
    work="$VELARION_BENCH_DIR"
    mkdir -p "$work"
else
    work="$(mktemp -d "${TMPDIR:-/tmp}/velarion-batch-speed.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/data" "$work/config" "$work/out"
mkdir -p "$work/data/Velarion/Velarion/models/it_core_news_lg" "$work/config/Velarion"
cp -r "$model" "$work/data/Velarion/Velarion/models/it_core_news_lg/it_core_news_lg-3.7.0"
printf '[languages]\nworking=it\n' >"$work/config/Velarion/Velarion.conf"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen

[[ -f "$work/in/breve.txt" ]] || python3 - "$work" <<'PY'
import os, random, sys, zipfile

root = sys.argv[1]
rng = random.Random(34)
first = ["Mario", "Giulia", "Luca", "Anna", "Paolo", "Francesca", "Marco", "Elena", "Giorgio", "Sara",
         "Alessandro", "Chiara", "Davide", "Martina", "Stefano", "Valentina"]
last = ["Rossi", "Bianchi", "Verdi", "Neri", "Conte", "Esposito", "Romano", "Colombo", "Ricci", "Marino",
        "Greco", "Bruno", "Gallo", "Costa", "Fontana", "Moretti"]
cities = ["Roma", "Milano", "Torino", "Napoli", "Bologna", "Firenze", "Genova", "Palermo", "Bari", "Verona"]
firms = ["Alfa Servizi S.r.l.", "Beta Costruzioni S.p.A.", "Gamma Consulting", "Delta Trasporti S.r.l."]
letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"

def name():
    return rng.choice(first) + " " + rng.choice(last)

def digits(n):
    return "".join(rng.choice("0123456789") for _ in range(n))

def fiscal_code():
    return ("".join(rng.choice(letters) for _ in range(6)) + digits(2) + rng.choice(letters) + digits(2) +
            rng.choice(letters) + digits(3) + rng.choice(letters))

templates = [
    lambda: f"Gentile {name()}, le scriviamo in merito al contratto firmato a {rng.choice(cities)} il "
            f"{rng.randint(1, 28)} marzo {rng.randint(2015, 2024)} con la società {rng.choice(firms)}.",
    lambda: f"Il pagamento di {rng.randint(100, 9999)},{digits(2)} EUR sarà addebitato sul conto "
            f"IT{digits(2)}X{digits(22)}.",
    lambda: f"Per domande scriva a {rng.choice(first).lower()}.{rng.choice(last).lower()}{rng.randint(1, 99)}"
            f"@example.com o chiami il 3{digits(2)} {digits(3)} {digits(4)}.",
    lambda: f"Il codice fiscale {fiscal_code()} risulta registrato presso la sede di {rng.choice(cities)}.",
    lambda: f"La riunione con {name()} e {name()} si terrà presso l'ufficio di {rng.choice(cities)} "
            f"alle ore {rng.randint(8, 18)}:{rng.choice(['00', '15', '30', '45'])}.",
    lambda: "Come concordato, la documentazione sarà inviata entro la fine del mese, insieme al verbale "
            "dell'ultima assemblea e alle osservazioni del collegio sindacale.",
    lambda: f"Cordiali saluti, {name()}, responsabile amministrativo di {rng.choice(firms)}.",
]

def text_of(size):
    out, n = [], 0
    while n < size:
        para = " ".join(rng.choice(templates)() for _ in range(rng.randint(2, 6))) + "\n"
        if rng.random() < 0.3:
            para += "\n"
        out.append(para)
        n += len(para.encode("utf-8"))
    return "".join(out)

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)

def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

def docx(path, text):
    paras = "".join(f'<w:p><w:r><w:t xml:space="preserve">{xml_escape(p)}</w:t></w:r></w:p>'
                    for p in text.split("\n"))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in [
            ("[Content_Types].xml",
             '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
             'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
             'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName='
             '"/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.'
             'document.main+xml"/></Types>'),
            ("_rels/.rels",
             '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
             'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
             'officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'),
            ("word/document.xml",
             '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
             f'wordprocessingml/2006/main"><w:body>{paras}</w:body></w:document>'),
        ]:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            z.writestr(info, body, zipfile.ZIP_DEFLATED)

def pdf(path, text):
    # Lines of at most 90 characters, 50 lines a page, in Helvetica with WinAnsi (Latin-1) encoding.
    lines = []
    for para in text.split("\n"):
        while len(para) > 90:
            cut = para.rfind(" ", 0, 90)
            cut = cut if cut > 0 else 90
            lines.append(para[:cut])
            para = para[cut:].lstrip()
        lines.append(para)
    pages = [lines[i:i + 50] for i in range(0, len(lines), 50)]
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    kids = []
    for page in pages:
        body = "BT /F1 10 Tf 14 TL 40 800 Td\n" + "".join(
            "(" + l.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ") Tj T*\n"
            for l in page) + "ET"
        data = body.encode("latin-1", "replace")
        objs.append(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
                    f">> /Contents {len(objs)} 0 R >>")
        kids.append(len(objs))
    objs[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n".encode() + (o if isinstance(o, bytes) else o.encode()) + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += "".join(f"{o:010d} 00000 n \n" for o in offsets).encode()
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    write(path, bytes(out))

os.makedirs(f"{root}/in/mixed")
write(f"{root}/in/testo_1MB.txt", text_of(1 << 20).encode())
write(f"{root}/in/testo_16MB.txt", text_of(16 << 20).encode())
write(f"{root}/in/breve.txt", "Mario Rossi abita a Roma.\n".encode())
for i in range(100):
    kind = ["txt", "md", "docx", "pdf"][i % 4]
    body = text_of(8000)
    path = f"{root}/in/mixed/documento_{i:03d}.{kind}"
    if kind == "txt":
        write(path, body.encode())
    elif kind == "md":
        write(path, (f"# Documento {i}\n\n" + body).encode())
    elif kind == "docx":
        docx(path, body)
    else:
        pdf(path, body)
PY

# Runs one batch; prints "wall user rss_kb" and leaves the outputs in $work/out/<label> and the report in
# $work/out/<label>.json. Further arguments after the inputs go to velarion too.
run() {
    local label="$1" workers="$2"
    shift 2
    rm -rf "$work/out/$label"
    local status=0
    VELARION_WORKERS="$workers" /usr/bin/time -f "%e %U %M" -o "$work/time" \
        "$exe" --batch "$@" --out "$work/out/$label" --report "$work/out/$label.json" >"$work/log" 2>&1 ||
        status=$?
    # 1: some inputs failed (the run itself went through; the report and the log say which and why).
    if [[ $status -eq 1 ]]; then
        echo "  $label, $workers workers: $(grep -c $'\u2717' "$work/log") input(s) failed:" \
            "$(grep -m1 $'\u2717' "$work/log")" >&2
    elif [[ $status -ne 0 ]]; then
        echo "velarion failed on $label with $workers workers (exit status $status):" >&2
        tail -n 20 "$work/log" >&2
        exit 1
    fi
    tail -n 1 "$work/time"
}

# Whether two runs found as many values in each input that both wrote (a PDF whose random aliases happen to
# hold an original is refused by the writer, in either run).
same_found() {
    python3 -c 'import json, sys
runs = [{f["file"]: f.get("entities_count") for f in json.load(open(p))["files"] if f.get("status") == "OK"}
        for p in sys.argv[1:]]
sys.exit(any(runs[0][f] != runs[1][f] for f in runs[0].keys() & runs[1].keys()))' "$1" "$2"
}

# A run's output bytes, the clock's traces (PDF dates, DOCX entry times) left out.
fingerprint() {
    python3 - "$1" <<'PY'
import hashlib, os, re, sys, zipfile
root = sys.argv[1]
for dirpath, _, files in sorted(os.walk(root)):
    for f in sorted(files):
        p = os.path.join(dirpath, f)
        if f.endswith(".docx"):
            with zipfile.ZipFile(p) as z:
                data = b"".join(z.read(n) for n in sorted(z.namelist()))
        else:
            data = re.sub(rb"/(CreationDate|ModDate) \(D:[^)]*\)", b"", open(p, "rb").read())
        print(os.path.relpath(p, root), hashlib.sha256(data).hexdigest())
PY
}

printf '%-14s %8s %10s %10s %10s %9s\n' case workers "wall s" "user s" "RSS MB" "RSS/MB"
declare -A wall
for case in $cases; do
    case "$case" in
    1MB) inputs=("$work/in/testo_1MB.txt"); mb=1 ;;
    16MB) inputs=("$work/in/testo_16MB.txt"); mb=16 ;;
    100files) inputs=("$work/in/mixed"/*); mb=$(du -cb "${inputs[@]}" | tail -n1 | awk '{print $1 / 1048576}') ;;
    esac
    first=""
    for w in $counts; do
        read -r t u rss < <(run "$case-$w" "$w" "${inputs[@]}")
        wall["$case-$w"]="$t"
        awk -v c="$case" -v w="$w" -v t="$t" -v u="$u" -v r="$rss" -v mb="$mb" \
            'BEGIN { printf "%-14s %8s %10.2f %10.2f %10.1f %9.1f\n", c, w, t, u, r / 1024, r / 1024 / mb }'
        # The default aliases are drawn at random, so the timed runs are compared by what they found.
        if [[ -z "$first" ]]; then
            first="$w"
        elif ! same_found "$work/out/$case-$w.json" "$work/out/$case-$first.json"; then
            echo "  the values found with $w workers differ from those with $first" >&2
        fi
    done
    last="${counts##* }"
    [[ "$first" != "$last" ]] && awk -v a="${wall[$case-$first]}" -v b="${wall[$case-$last]}" \
        -v c="$case" -v f="$first" -v l="$last" 'BEGIN { printf "%-14s %s w / %s w: %.2f times as fast\n", c, l, f, a / b }'
done

# Placeholder aliases are made alike by every run: the output bytes of 1 MB and of the 100 files must agree.
for case in 1MB 100files; do
    [[ "$case" == 1MB ]] && inputs=("$work/in/testo_1MB.txt") || inputs=("$work/in/mixed"/*)
    for w in $counts; do
        run "same-$case-$w" "$w" "${inputs[@]}" --style placeholder >/dev/null
        fingerprint "$work/out/same-$case-$w" >"$work/fp-$case-$w"
        cmp -s "$work/fp-$case-$w" "$work/fp-$case-${counts%% *}" ||
            echo "  $case: the output bytes with $w workers differ from those with ${counts%% *}" >&2
    done
done
echo "output bytes compared (placeholder aliases, 1MB and 100files)"

best=""
for _ in 1 2 3 4 5; do
    read -r t _ rss < <(run startup 1 "$work/in/breve.txt")
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; best_rss="$rss"; fi
done
awk -v t="$best" -v r="$best_rss" 'BEGIN { printf "start-up and model load (one sentence, best of 5): %.2f s, RSS %.1f MB\n", t, r / 1024 }'
