#!/usr/bin/env bash
# Runs one corpus of jobs of every kind through two builds and compares, byte
# for byte, every file each run leaves, its standard output, standard error
# and exit status. Prints the count of jobs and files compared and every
# difference; exits 0 when there is none, 1 when there is one, 2 on misuse.
#
#   tools/compare_outputs.sh OLD_DIR NEW_DIR
#
# OLD_DIR and NEW_DIR each hold built meshjoin, meshjoin-export and
# meshjoin-plan (a build folder); the corpus is made once, by NEW_DIR's
# meshgen (else OLD_DIR's), so both runs read the same bytes. Environment:
#   SCRATCH=DIR   where the corpus and both runs go (default: a new folder
#                 under $TMPDIR, else /tmp, removed at the end unless KEEP=1)
#   KEEP=1        keep the scratch folder
#   PARALLEL=N    cases run side by side (default 3)
#   NEW_CPUS=LIST run the new build under taskset -c LIST (outputs must not
#                 depend on the number of cores)
#   ONLY=REGEX    only the cases whose names match
#   EXCEPT=REGEX  not the cases whose names match (EXCEPT=tin: all but the
#                 adaptive surface's)
#
# A case is a folder of inputs and a file of commands, run one after the
# other in a copy of that folder (inputs hard-linked; a program must not
# change them), each with the programs called by their bare names so that
# messages naming the program read the same for both builds.
set -euo pipefail

usage() {
  echo "usage: tools/compare_outputs.sh OLD_DIR NEW_DIR" >&2
  exit 2
}

# --- one case, in a copy of its folder: called as compare_outputs.sh --run-case CASE_DIR BIN_DIR [CPUS]
if [[ "${1:-}" == "--run-case" ]]; then
  dir=$2 bin=$3 cpus=${4:-}
  cd "$dir"
  n=0
  while IFS= read -r line || [[ -n "$line" ]]; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    n=$((n + 1))
    tag=$(printf 'cmd%02d' "$n")
    status=0
    if [[ -n "$cpus" ]]; then
      PATH="$bin:$PATH" taskset -c "$cpus" bash -c "$line" >"$tag.stdout" 2>"$tag.stderr" </dev/null || status=$?
    else
      PATH="$bin:$PATH" bash -c "$line" >"$tag.stdout" 2>"$tag.stderr" </dev/null || status=$?
    fi
    echo "$status" >"$tag.status"
  done <commands
  exit 0
fi

[[ $# -eq 2 ]] || usage
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
here=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
for d in "$old" "$new"; do
  for p in meshjoin meshjoin-export meshjoin-plan; do
    [[ -x "$d/$p" ]] || { echo "compare_outputs: $d/$p is not a built program" >&2; exit 2; }
  done
done
gen=$new/meshgen
[[ -x "$gen" ]] || gen=$old/meshgen
[[ -x "$gen" ]] || { echo "compare_outputs: neither build holds meshgen" >&2; exit 2; }

if [[ -n "${SCRATCH:-}" ]]; then
  scratch=$SCRATCH
  rm -rf "$scratch"
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/meshjoin-compare-XXXXXX")
fi
[[ "${KEEP:-0}" == 1 ]] || trap 'rm -rf "$scratch"' EXIT
corpus=$scratch/corpus
mkdir -p "$corpus"
started=$SECONDS

# --- the corpus ------------------------------------------------------------

# new_case NAME: makes the case's folder and enters it.
new_case() {
  mkdir -p "$corpus/$1"
  cd "$corpus/$1"
  : >commands
}
cmd() { printf '%s\n' "$*" >>commands; }
settings() { printf '%s\n' "$@" >>job.txt; }
examples() { cp "$here"/examples/*.mesh "$here"/examples/job.txt .; }
# derive NEW LINE...: a copy of job.txt with more lines, whose text outputs
# are named after it (NEW without .txt, a dash, then the usual name), so that
# no job writes over another's.
derive() {
  local to=$1 prefix=${1%.txt}
  shift
  sed -E "s#^(\./)?(points|quads|counts)\.txt\$#\1$prefix-\2.txt#" job.txt >"$to"
  printf '%s\n' "$@" >>"$to"
}
all_formats() { # the outputs of every format, named PREFIX.EXT
  local p=$1
  settings "output $p.vtu" "output $p.msh" "output $p.png" "output $p.tif" "output $p.stl" "output $p.obj"
}
export_all() { # meshjoin-export of every format from JOB, named PREFIX.EXT
  cmd "meshjoin-export $1 $2.vtu $2.msh $2.png $2.tif $2.tiff $2.stl $2.obj"
}
gml_real() { cp "$here"/tests/data/fgd-dem/"$1" .; }
R10=FG-GML-3926-76-DEM10B-20161001.xml
R5=FG-GML-5238-74-00-DEM5A-20161001.xml

# Legacy meshes.
new_case legacy-example
examples
cmd "meshjoin job.txt"
export_all job.txt e
cmd "meshjoin-export --size 300 --nodata 0 job.txt s.png s.tif"

new_case legacy-outputs
examples
all_formats a
cmd "meshjoin job.txt"

new_case legacy-block-settings
"$gen" job . 3 3 533945 noise --seed 7 >/dev/null
settings "region 35.70 139.65 35.95 139.95" "step 3" "plane jprcs 9" "coordinates plane"
settings "output a.vtu" "output a.stl" "output a.obj" "output a.tif"
cmd "meshjoin job.txt"
export_all job.txt e

new_case legacy-ramp-crlf
"$gen" job . 2 2 523975 ramp --crlf >/dev/null
derive step.txt "step 7" "output s.msh"
cmd "meshjoin job.txt"
cmd "meshjoin step.txt"

new_case legacy-nodata-fill-orphans
examples
# Holes: values of the example's hills made the no-data value, widths kept.
for m in *.mesh; do sed -i 's/ 46[0-9][0-9]/-9999/g; s/ 5555/-9999/g' "$m"; done
settings "nodata -9999"
derive filled.txt "fill 50 nodata" "orphans drop" "output f.vtu" "output f.msh" "output f.png"
derive kept.txt "orphans keep" "plane utm" "coordinates reference" "output k.vtu"
cmd "meshjoin job.txt"
cmd "meshjoin filled.txt"
cmd "meshjoin kept.txt"
export_all filled.txt e

new_case legacy-volume
"$gen" job . 2 1 533945 hills >/dev/null
settings "volume -200 5 1.2" "output v.vtu" "output v.msh" "output v.stl"
cmd "meshjoin job.txt"
cmd "meshjoin-export job.txt e.vtu e.msh"

# The adaptive surface, in cases of its own (named tin-*) so that a change
# meant to alter its triangles can be compared apart: EXCEPT=tin.
new_case tin-legacy
examples
settings "tin 5" "output t.vtu" "output t.msh" "output t.stl" "output t.obj" "output t.txt"
cmd "meshjoin job.txt"
cmd "meshjoin-export job.txt e.vtu e.stl e.txt"

new_case tin-real-5m
gml_real "$R5"
cmd "meshjoin-plan -o tin.txt --name tin --tin 2 --surface t.vtu --surface t.txt $R5"
cmd "meshjoin tin.txt"

new_case tin-volume
examples
settings "tin 5" "volume -100 2" "output v.vtu" "output v.msh"
cmd "meshjoin job.txt"

new_case legacy-plan
examples
rm job.txt
mkdir meshes
mv ./*.mesh meshes/
printf 'Hills around 533945, made for the examples.\n' >meshes/README.txt
printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n' >meshes/notes.pdf
cmd "meshjoin-plan meshes"
cmd "meshjoin-plan -o planned.txt --name p --step 2 --nodata -9999 --plane jprcs:9 --surface p.vtu --surface p.png meshes"
cmd "meshjoin planned.txt"
cmd "meshjoin-plan --check planned.txt"
cmd "meshjoin-plan -r 533956 --points a.txt --quads b.txt --counts c.txt -o other.txt meshes/533956.mesh meshes/533945.mesh meshes/533946.mesh meshes/533955.mesh"
cmd "meshjoin other.txt"

# Mesh files that are FIFOs: read once, the surface written after the run;
# with fill (which reads every mesh twice) refused.
new_case legacy-fifo
examples
sed 's#\./533945\.mesh\|533945\.mesh#f45.mesh#' job.txt >fifo.txt
derive fill.txt "fill 10 nodata"
sed -i 's#\./533945\.mesh\|533945\.mesh#f45.mesh#' fill.txt
printf '%s\n' "output a.vtu" "output a.msh" "output a.stl" >>fifo.txt
# (each run makes its own FIFO: one linked into both runs would mix their writers)
cmd "mkfifo f45.mesh; (timeout 60 cat 533945.mesh >f45.mesh &); meshjoin fifo.txt"
cmd "(timeout 5 cat 533945.mesh >f45.mesh &); meshjoin fill.txt"

# GML DEM: the real files of tests/data.
new_case gml-real-10m
gml_real "$R10"
cmd "meshjoin-plan -o job.txt --fill 500,nodata,inland,sea --orphans drop --surface a.vtu --surface a.png --surface a.tif $R10"
cmd "meshjoin job.txt"
cmd "meshjoin-plan -o plain.txt --name plain $R10"
cmd "meshjoin plain.txt"
export_all plain.txt e

new_case gml-real-5m
gml_real "$R5"
cmd "meshjoin-plan -o job.txt --plane jprcs:9 --coordinates plane --surface a.msh --surface a.stl --surface a.obj --surface a.tif $R5"
cmd "meshjoin job.txt"
cmd "meshjoin-plan -o vol.txt --name vol --volume -50,4 --surface v.vtu --surface v.msh $R5"
cmd "meshjoin vol.txt"

# GML DEM: generated 10 m, 5 m and 1 m XML files and zips.
new_case gml-xml10-block
"$gen" demjob . 2 2 533945 xml10 hills --sea 40 >/dev/null
all_formats a
derive region.txt "region 35.70 139.70 35.78 139.80" "step 2" "output r.vtu" "output r.tif"
cmd "meshjoin job.txt"
cmd "meshjoin region.txt"

new_case gml-xml10-partial
"$gen" demjob . 2 1 533945 xml10 noise --start 100000 --count 500000 --lf --datum jgd2000 >/dev/null
settings "fill 1000 nodata" "output a.vtu" "output a.msh" "output a.png"
cmd "meshjoin job.txt"
export_all job.txt e

new_case gml-zip10
"$gen" demjob . 2 1 523975 zip10 ramp --datum jgd2024 >/dev/null
derive step.txt "step 4" "plane jprcs 9" "output s.vtu" "output s.tif"
cmd "meshjoin job.txt"
cmd "meshjoin step.txt"

new_case gml-xml5
"$gen" demjob . 2 2 53394500 xml5 hills >/dev/null
settings "coordinates plane" "output a.vtu" "output a.msh" "output a.stl" "output a.obj" "output a.tif"
cmd "meshjoin job.txt"

new_case gml-zip5
"$gen" demjob . 1 1 533945 zip5 hills --missing 00,11,55 --sea 60 >/dev/null
settings "fill 200 nodata sea" "orphans drop" "output a.tif" "output a.png" "output a.vtu"
cmd "meshjoin job.txt"
cmd "meshjoin-plan -o planned.txt --name p ./FG-GML-5339-45-DEM5A.zip"
cmd "meshjoin planned.txt"

new_case gml-zip5-pair
"$gen" demjob . 2 1 533945 zip5 noise --missing 99 >/dev/null
settings "step 5" "volume -2000 3" "output v.vtu" "output v.msh"
cmd "meshjoin job.txt"

new_case gml-xml1
"$gen" demjob . 1 1 53394500 xml1 hills >/dev/null
derive step.txt "step 2" "output s.tif" "output s.png" "output s.stl"
cmd "meshjoin job.txt"
cmd "meshjoin step.txt"

new_case gml-zip1
missing=$(for r in 0 1 2 3 4 5 6 7 8 9; do for c in 0 1 2 3 4 5 6 7 8 9; do
  case "$r$c" in 44 | 45 | 54) ;; *) printf '%s%s,' "$r" "$c" ;; esac
done; done)
"$gen" demjob . 1 1 533945 zip1 hills --missing "${missing%,}" >/dev/null
derive step.txt "step 3" "region 35.70 139.68 35.72 139.70" "output s.vtu" "output s.tif"
settings "output a.vtu" "output a.png" "output a.msh"
cmd "meshjoin job.txt"
cmd "meshjoin step.txt"

# Bulk downloads (zips of zips) and repacked zips, planned and run.
new_case gml-bulk
"$gen" dembulk bulk10.zip 2 2 533945 zip10 hills >/dev/null
"$gen" dembulk bulk5.zip 2 1 533945 zip5 hills --missing 00,01,02,03,04,05,06,07,08,09 >/dev/null
"$gen" dembulk packed5.zip 2 1 53394500 xml5 noise >/dev/null
cmd "meshjoin-plan -o j10.txt --name b10 --surface b10.vtu --step 3 bulk10.zip"
cmd "meshjoin j10.txt"
cmd "meshjoin-plan -o j5.txt --name b5 --surface b5.tif bulk5.zip"
cmd "meshjoin j5.txt"
cmd "meshjoin-plan -o p5.txt --name p5 --surface p5.msh packed5.zip"
cmd "meshjoin p5.txt"
cmd "meshjoin-plan --check p5.txt"

# Refused jobs and calls: the message, the status, and nothing left behind.
new_case refused-jobs
examples
derive step0.txt "step 0"
derive nodata.txt "nodata +-5"
derive unknown.txt "colour red"
derive twice.txt "step 2" "step 3"
derive sameout.txt "output a.vtu" "output a.vtu"
derive badext.txt "output a.xyz"
derive overwrite.txt "tin 5" "output overwrite-quads.txt"
derive nowhere.txt "region 10 10 11 11"
derive fill0.txt "fill 0 nodata"
derive plane.txt "plane jprcs 20"
head -c 5000 533946.mesh >short.mesh
sed 's#\./533946\.mesh\|533946\.mesh#short.mesh#' job.txt >short.txt
sed 's#\./533946\.mesh\|533946\.mesh#absent.mesh#' job.txt >absent.txt
for j in step0 nodata unknown twice sameout badext overwrite nowhere fill0 plane short absent; do
  cmd "meshjoin $j.txt"
done
cmd "meshjoin"
cmd "meshjoin none.txt"
cmd "meshjoin job.txt extra"

new_case refused-gml
"$gen" demjob . 1 1 533945 xml10 hills >/dev/null
xml=$(ls ./*.xml)
head -c 300000 "$xml" >cut.xml
sed "s#$xml#./cut.xml#" job.txt >cut.txt
echo "not a zip" >FG-GML-5339-45-DEM10B.zip
sed "s#$xml#./FG-GML-5339-45-DEM10B.zip#" job.txt >notzip.txt
cmd "meshjoin cut.txt"
cmd "meshjoin notzip.txt"
cmd "meshjoin-plan cut.xml"
cmd "meshjoin-plan FG-GML-5339-45-DEM10B.zip"

new_case refused-calls
examples
cmd "meshjoin-export job.txt a.vtu"
cmd "meshjoin job.txt"
cmd "meshjoin-export job.txt a.xyz"
cmd "meshjoin-export --size 0 job.txt a.png"
cmd "meshjoin-export --nodata +-5 job.txt a.png"
cmd "meshjoin-export job.txt"
cmd "meshjoin-export none.txt a.vtu"
mkdir empty
cmd "meshjoin-plan empty"
cmd "meshjoin-plan --step 0 ."
cmd "meshjoin-plan --nodata +-5 ."
cmd "meshjoin-plan"
cmd "meshjoin-plan --check none.txt"
cmd "meshjoin-plan --bogus ."

# The programs' own texts.
new_case texts
for p in meshjoin meshjoin-export meshjoin-plan; do
  cmd "$p --help"
  cmd "$p --version"
done

cd "$scratch"
cases=$(cd "$corpus" && ls | { if [[ -n "${ONLY:-}" ]]; then grep -E -- "$ONLY" || true; else cat; fi; } |
  { if [[ -n "${EXCEPT:-}" ]]; then grep -Ev -- "$EXCEPT" || true; else cat; fi; })
[[ -n "$cases" ]] || { echo "compare_outputs: no case is left by ONLY and EXCEPT" >&2; exit 2; }
echo "corpus of $(echo "$cases" | wc -l) cases made in $((SECONDS - started)) s in $scratch"

# --- both runs ---------------------------------------------------------------
for side in old new; do
  bin=$old cpus=
  [[ $side == new ]] && bin=$new cpus=${NEW_CPUS:-}
  t=$SECONDS
  for c in $cases; do
    mkdir -p "$scratch/$side"
    cp -al "$corpus/$c" "$scratch/$side/$c"
  done
  printf '%s\n' $cases | xargs -P "${PARALLEL:-3}" -I{} "$self" --run-case "$scratch/$side/{}" "$bin" "$cpus"
  echo "$side run ($bin${cpus:+, cores $cpus}): $((SECONDS - t)) s"
done

# --- the comparison ------------------------------------------------------------
jobs=0 files=0 bytes=0 differences=0
report() {
  differences=$((differences + 1))
  echo "DIFFERENT $1"
}
for c in $cases; do
  jobs=$((jobs + $(grep -cv '^\(#\|$\)' "$corpus/$c/commands")))
  while IFS= read -r f; do
    a=$scratch/old/$c/$f b=$scratch/new/$c/$f
    if [[ ! -e "$a" ]]; then report "$c/$f: only in the new run"; continue; fi
    if [[ ! -e "$b" ]]; then report "$c/$f: only in the old run"; continue; fi
    [[ -e "$corpus/$c/$f" ]] && continue # an input, the same file in both
    files=$((files + 1))
    bytes=$((bytes + $(stat -c %s "$a")))
    if ! cmp -s "$a" "$b"; then
      report "$c/$f: $(cmp "$a" "$b" 2>&1 | head -1)"
      case "$f" in *.stdout | *.stderr | *.status | *.txt)
        diff "$a" "$b" | head -8 | sed 's/^/    /' || true ;;
      esac
    fi
  done < <({ cd "$scratch/old/$c" && find . -type f; cd "$scratch/new/$c" && find . -type f; } | sort -u | sed 's#^\./##')
  # Inputs must be as they were.
  while IFS= read -r f; do
    if ! cmp -s "$corpus/$c/$f" "$scratch/old/$c/$f" 2>/dev/null; then report "$c/$f: an input changed by the old run"; fi
    if ! cmp -s "$corpus/$c/$f" "$scratch/new/$c/$f" 2>/dev/null; then report "$c/$f: an input changed by the new run"; fi
  done < <(cd "$corpus/$c" && find . -type f | sed 's#^\./##')
done
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "compared $jobs jobs in $(echo "$cases" | wc -l) cases: $files files ($mb MB, with each command's standard output, standard error and status), $differences differences, in $((SECONDS - started)) s"
[[ $differences -eq 0 ]]
