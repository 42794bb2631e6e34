#!/usr/bin/env bash
# Sets a Debian machine up and builds: `tools/setup.sh example` installs what building
# the programs needs, builds meshjoin and meshgen and runs the example job;
# `tools/setup.sh test` installs the test tools too, builds everything and runs the suite.
# Only what is missing is installed (apt-get as root, sudo otherwise). Builds and tests
# use every core (CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL override), in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# What building and running the programs needs (CGAL for the adaptive surface, tin).
build_packages=(cmake g++ make pkg-config libpng-dev libtiff-dev libgeotiff-dev libexpat1-dev libzip-dev libcgal-dev)
# What the suite and the benchmarks add: GoogleTest and Google Benchmark; the independent
# readers and references the tests compare with (GDAL, meshio, PROJ through pyproj, Gmsh,
# ParaView and VTK, a virtual display); clang and its sanitizer and fuzzer runtimes.
test_packages=(libgtest-dev libbenchmark-dev gdal-bin python3-gdal python3-meshio python3-pyproj gmsh
  clang libclang-rt-14-dev paraview python3-vtk9 xvfb xauth)
# ParaView's pvpython is in python3-paraview, which Debian 12 does not install beside
# python3-vtk9 (both hold the Python package vtkmodules): it is unpacked into
# $pvpython_dir instead, and the command $pvpython_command runs a script or a -c command
# in it with ParaView's Python packages ahead of VTK's.
pvpython_dir=/usr/local/lib/meshjoin-pvpython
pvpython_command=/usr/local/bin/pvpython

usage() {
  echo "usage: tools/setup.sh example|test" >&2
  exit 1
}

# Installs those of the named Debian packages that are not installed yet (the name
# python3-paraview: unpacked as said above).
Install() {
  local missing=() p
  for p in "$@"; do
    if [ "$p" = python3-paraview ]; then
      [ -x "$pvpython_command" ] && [ "$(cat "$pvpython_dir/version" 2>/dev/null)" = "$(ParaviewVersion)" ] ||
        missing+=("$p")
    else
      dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' || missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "tools/setup.sh: cannot install ${missing[*]}: not root and no sudo (install them, then run this again)" >&2
      exit 1
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "tools/setup.sh: cannot install ${missing[*]}: no apt-get on this machine (install them, then run this again)" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  local packages=() unpack=""
  for p in "${missing[@]}"; do
    if [ "$p" = python3-paraview ]; then unpack=1; else packages+=("$p"); fi
  done
  if [ ${#packages[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${packages[@]}"
  fi
  if [ -n "$unpack" ]; then
    UnpackPvpython "${sudo[@]}"
  fi
}

ParaviewVersion() {
  dpkg-query -W -f='${Version}' paraview 2>/dev/null || true
}

# Unpacks python3-paraview of the installed paraview's version into $pvpython_dir and
# writes the command $pvpython_command; the arguments (sudo, or none) prefix each write.
UnpackPvpython() {
  local work version
  version=$(ParaviewVersion)
  work=$(mktemp -d)
  # The download folder goes on every path, a failed download or unpacking too.
  trap "rm -rf '$work'" EXIT
  if ! (cd "$work" && apt-get download -q "python3-paraview=$version"); then
    # The archive keeps one version of a package: the installed paraview may be older.
    if ! apt-cache show "python3-paraview=$version" >/dev/null 2>&1; then
      echo "setup.sh: python3-paraview $version (the installed paraview's version) is no longer in the archive; run 'apt-get install --only-upgrade paraview', then this again" >&2
    fi
    exit 1
  fi
  "$@" rm -rf "$pvpython_dir"
  "$@" mkdir -p "$pvpython_dir"
  "$@" dpkg-deb -x "$work"/python3-paraview_*.deb "$pvpython_dir"
  rm -rf "$work"
  trap - EXIT
  # pvpython puts the system's Python packages first, where python3-vtk9's vtkmodules
  # would shadow ParaView's own: start.py puts ParaView's ahead, then runs what was asked.
  "$@" tee "$pvpython_dir/start.py" >/dev/null <<EOF
# Runs a script (pvpython FILE ARGS...) or a command (pvpython -c CODE ARGS...) under
# ParaView's pvpython with ParaView's own Python packages ahead of the system's.
import runpy, sys
sys.path.insert(0, "$pvpython_dir/usr/lib/python3/dist-packages")
args = sys.argv[1:]
if len(args) >= 2 and args[0] == "-c":
    sys.argv = ["-c"] + args[2:]
    exec(compile(args[1], "<string>", "exec"), {"__name__": "__main__"})
elif args and not args[0].startswith("-"):
    sys.argv = args
    runpy.run_path(args[0], run_name="__main__")
else:
    sys.exit("usage: pvpython FILE [ARG...] | pvpython -c CODE [ARG...]")
EOF
  "$@" tee "$pvpython_command" >/dev/null <<EOF
#!/bin/sh
# ParaView's pvpython, unpacked beside python3-vtk9 by meshjoin's tools/setup.sh.
exec "$pvpython_dir/usr/bin/pvpython" "$pvpython_dir/start.py" "\$@"
EOF
  "$@" chmod 755 "$pvpython_command"
  ParaviewVersion | "$@" tee "$pvpython_dir/version" >/dev/null
}

# Prints a command, then runs it.
Run() {
  echo "+ $*"
  "$@"
}

[ $# -eq 1 ] || usage
# A job a core, but at most one a GiB of memory (a compilation takes up to half of one).
jobs=$(nproc)
gib=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || true)
if [ -n "$gib" ] && [ "$gib" -ge 1 ] && [ "$gib" -lt "$jobs" ]; then jobs=$gib; fi
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$jobs}" "${CTEST_PARALLEL_LEVEL:=$jobs}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
case "$1" in
  example)
    Install "${build_packages[@]}"
    Run cmake -S . -B build -DMESHJOIN_TESTS=OFF -DMESHJOIN_BENCH=OFF
    Run cmake --build build --target meshjoin meshgen
    cd examples
    Run ../build/meshjoin job.txt
    ;;
  test)
    Install "${build_packages[@]}" "${test_packages[@]}" python3-paraview
    # Every test against an independent reader or reference runs here, none is skipped.
    export MESHJOIN_REQUIRE_REFERENCE=1 MESHJOIN_REQUIRE_MESHIO=1 MESHJOIN_REQUIRE_GDAL=1 MESHJOIN_REQUIRE_PARAVIEW=1
    Run cmake -S . -B build -DMESHJOIN_TESTS=ON -DMESHJOIN_BENCH=ON
    Run cmake --build build
    Run ctest --test-dir build --output-on-failure
    ;;
  *) usage ;;
esac
