#!/bin/sh
# Builds the office reader's fuzz targets with clang's libFuzzer and runs each for a while, at
# most three at once. Findings land in BUILD_DIR/reperti; each target's log in BUILD_DIR/log-*.
#   fuzz/esegui.sh [SECONDS_PER_TARGET] [BUILD_DIR]
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
secondi=${1:-240}
build=${2:-"$sorgente/build/fuzz"}
bersagli="contenitore docx xlsx pptx odf"

# Not part of scripts/setup: only this script needs them.
for programma in clang++ python3; do
  if ! command -v "$programma" >/dev/null; then
    echo "Manca $programma: installa i pacchetti Debian clang libclang-rt-14-dev python3." >&2
    exit 1
  fi
done

cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DOM_FUZZ=ON -DOM_TESTS=OFF >/dev/null
for b in $bersagli; do cmake --build "$build" --parallel 3 --target "fuzz_office_$b"; done

corpus="$build/corpus"
mkdir -p "$build/reperti"
for b in docx xlsx pptx odf; do
  mkdir -p "$corpus/$b"
  cp "$sorgente/fuzz/semi/$b"/* "$corpus/$b/"
done
# The archive's target starts from the same seeds made into real archives.
mkdir -p "$corpus/contenitore"
python3 - "$sorgente/fuzz/semi" "$corpus/contenitore" <<'PY'
import sys, zipfile, pathlib
semi, uscita = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
def scrivi(nome, voci, metodo):
    with zipfile.ZipFile(uscita / nome, "w", metodo) as z:
        for percorso, dati in voci:
            z.writestr(percorso, dati)
for metodo, suffisso in ((zipfile.ZIP_DEFLATED, "d"), (zipfile.ZIP_STORED, "s")):
    scrivi("docx-" + suffisso, [("word/document.xml", (semi / "docx/documento.xml").read_bytes())], metodo)
    p = (semi / "xlsx/libro.xml").read_bytes().split(b"\0")
    nomi = ["xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml"]
    nomi += ["xl/worksheets/sheet%d.xml" % k for k in range(1, len(p) - 2)]
    scrivi("xlsx-" + suffisso, list(zip(nomi, p)), metodo)
    p = (semi / "pptx/presentazione.xml").read_bytes().split(b"\0")
    scrivi("pptx-" + suffisso, [("ppt/slides/slide%d.xml" % (k + 1), x) for k, x in enumerate(p)], metodo)
    for f in (semi / "odf").iterdir():
        scrivi("odf-%s-%s" % (f.stem, suffisso), [("mimetype", b"application/vnd.oasis.opendocument"),
                                                ("content.xml", f.read_bytes()[1:])], metodo)
PY

in_corso=0
for b in $bersagli; do
  "$build/fuzz/fuzz_office_$b" -max_total_time="$secondi" -rss_limit_mb=2048 -timeout=30 -max_len=65536 \
    -dict="$sorgente/fuzz/xml.dict" -artifact_prefix="$build/reperti/$b-" -print_final_stats=1 \
    "$corpus/$b" >"$build/log-$b.txt" 2>&1 &
  in_corso=$((in_corso + 1))
  if [ "$in_corso" -ge 3 ]; then wait; in_corso=0; fi
done
wait
for b in $bersagli; do
  printf '%s: ' "$b"
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/log-$b.txt" | tr '\n' ' '
  if grep -qE "ERROR|SUMMARY|crash|deadly signal" "$build/log-$b.txt"; then printf 'REPERTO (vedi %s)' "$build/log-$b.txt"; fi
  echo
done
ls -la "$build/reperti"
