# Shared by the scripts; sourced, not run. Expects $root (the repository); start_private_display
# also a `pids` array that the caller's clean-up kills.

# Configures the test build in folder $1: clang-19 with the address and undefined behaviour
# sanitizers and libFuzzer's coverage in every library, the binaries' test hooks, the tests, the
# benchmarks and the fuzz targets, warnings as errors. scripts/test builds it and runs its tests;
# scripts/fuzz runs its fuzz targets. $2, when given, names other sanitizers in place of
# "address,undefined" ("thread" for scripts/test-threads).
configure_test_build() {
  CC=clang-19 CXX=clang++-19 cmake -S "$root/native" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTORVANE_WERROR=ON -DTORVANE_TEST_BUILD=ON -DTORVANE_FUZZ=ON -DTORVANE_SANITIZERS="${2:-address,undefined}" >/dev/null
}

# The benchmarks' one build, in $TORVANE_BENCH_BUILD_DIR or build-bench/: optimised, with the
# binaries' test hooks (the benchmarks point them at loopback hosts and a test CA), every option
# given so that the folder has this configuration whichever benchmark configured it before. Builds
# the targets named and prints the folder.
build_bench_targets() {
  local folder="${TORVANE_BENCH_BUILD_DIR:-$root/build-bench}"
  cmake -S "$root/native" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_TEST_BUILD=ON \
    -DTORVANE_BUILD_TESTS=ON -DTORVANE_FUZZ=OFF -DTORVANE_WERROR=OFF >/dev/null
  cmake --build "$folder" --target "$@" >/dev/null
  echo "$folder"
}

# Builds the front end the launcher embeds; npm ci only when the installed packages are not those
# of the lock file.
build_front_end() {
  if [ ! -f "$root/node_modules/.package-lock.json" ] || [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error) >/dev/null
  fi
  (cd "$root" && npm run build --silent) >/dev/null
}

# Starts a private Xvfb session with openbox, adds both to `pids`, exports DISPLAY and returns once
# the window manager is up (at most 15 s for each). $1 names the caller in messages.
start_private_display() {
  exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  local number
  read -r -t 15 number <&3 || { echo "$1: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 150); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "$1: openbox did not start" >&2
  exit 1
}

# Takes a screenshot of the whole private display into $1 once the launcher's page has been painted
# there, retaking it every half second for at most $2 seconds. The window's pixels reach the X server
# a little after the page paints, and an unpainted window is one flat colour on the black root: the
# shot is kept once it is neither black nor so few colours that no text can be on it. Returns 1
# when the time ran out (the last shot is kept).
screenshot_once_painted() {
  local brightness colours
  for _ in $(seq $(($2 * 2))); do
    if import -window root "$1" 2>/dev/null; then
      brightness=$(convert "$1" -colorspace Gray -format '%[fx:mean]' info:)
      colours=$(convert "$1" -format '%k' info:)
      if [ "$(echo "$brightness > 0.01" | bc)" = 1 ] && [ "$colours" -gt 16 ]; then return 0; fi
    fi
    sleep 0.5
  done
  return 1
}
