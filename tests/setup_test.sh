#!/usr/bin/env bash
# tools/setup.sh's unpacking of pvpython, with apt-get, apt-cache and dpkg-query
# stubbed: a failed download leaves no download folder behind, and a version the
# archive no longer has is said in one line that suggests upgrading paraview.
set -uo pipefail
setup=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/tmp"
printf '#!/bin/sh\necho 5.11.0-1\n' >"$root/bin/dpkg-query"
printf '#!/bin/sh\necho "E: Version 5.11.0-1 for python3-paraview was not found" >&2\nexit 100\n' >"$root/bin/apt-get"
printf '#!/bin/sh\nexit 100\n' >"$root/bin/apt-cache"
chmod 755 "$root"/bin/*
failed=0
err=$(cd "$root" && PATH="$root/bin:$PATH" TMPDIR="$root/tmp" pvpython_dir="$root/pv" pvpython_command="$root/pvpython" \
  bash -c 'set -euo pipefail; source <(sed -n "/^ParaviewVersion() {/,/^}/p; /^UnpackPvpython() {/,/^}/p" "$1"); UnpackPvpython' \
  _ "$setup" 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 0 ]; then echo "a failed download succeeded"; failed=1; fi
if [ -n "$(ls -A "$root/tmp")" ]; then echo "left behind in TMPDIR: $(ls -A "$root/tmp")"; failed=1; fi
if ! grep -q "python3-paraview 5.11.0-1 .*no longer in the archive; run 'apt-get install --only-upgrade paraview'" <<<"$err"; then
  echo "no line suggesting the upgrade in: $err"; failed=1
fi
exit "$failed"
