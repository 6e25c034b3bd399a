#!/usr/bin/env bash
# cloud_options.cmake is honoured however it comes and goes: named by a build folder
# configured before the file existed, edited, cut down, removed, or present from the
# start. A small project includes the real cmake/settings.cmake and generates the real
# app/cloud_options.h.in, and each step is picked up by a plain `cmake --build`, as a
# user would run it, with no new configure.
# usage: cloud_options_test.sh <source folder> <scratch folder>
set -euo pipefail
ROOT="$1"
WORK="$2"
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0

# A project folder of its own: settings.cmake reads cloud_options.cmake beside the
# top-level CMakeLists.txt, and the real source tree's file must stay untouched.
new_project() {
  local src="$WORK/$1"
  mkdir -p "$src"
  cat >"$src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(settings_probe NONE)
include("$ROOT/cmake/settings.cmake")
configure_file("$ROOT/app/cloud_options.h.in" "\${CMAKE_BINARY_DIR}/cloud_options.h" @ONLY)
CMAKE
}

# Writes the settings file. Its time stamp is set after the last generation of the build
# files: the build compares the two, and a file written within the same clock tick as
# the generation would look older to it (no person edits that fast).
write_options() {
  local src="$WORK/$1" build="$WORK/$1/build"
  cat >"$src/cloud_options.cmake"
  if [ -f "$build/build.ninja" ]; then
    touch -d "@$(($(stat -c %Y "$build/build.ninja") + 1))" "$src/cloud_options.cmake"
  fi
}

# check <project> <step> <expected project id> <expected sender id> <expected api key>
check() {
  local header="$WORK/$1/build/cloud_options.h" got want
  got="$(sed -n 's/^#define QV_CLOUD_\(PROJECT_ID\|SENDER_ID\|API_KEY\) "\(.*\)"$/\1=\2/p' "$header" | sort | tr '\n' ' ')"
  want="API_KEY=$5 PROJECT_ID=$3 SENDER_ID=$4 "
  if [ "$got" = "$want" ]; then
    echo "ok   $1: $2"
  else
    echo "FAIL $1: $2: expected '$want', got '$got'"
    failures=$((failures + 1))
  fi
}

build() {
  cmake --build "$WORK/$1/build" >"$WORK/$1/build-output.txt" 2>&1 || {
    echo "FAIL $1: the build failed:"; cat "$WORK/$1/build-output.txt"; failures=$((failures + 1)); }
}

# A build folder configured before the file exists, with a setting given on the command line.
new_project later
cmake -S "$WORK/later" -B "$WORK/later/build" -G Ninja -DQV_CLOUD_SENDER_ID=from-cli >/dev/null
check later "no file yet: defaults and -D" quorvi-demo from-cli ""

write_options later <<'OPTS'
set(QV_CLOUD_PROJECT_ID "p-one" CACHE STRING "")
OPTS
build later
check later "file created after the configure" p-one from-cli ""

write_options later <<'OPTS'
set(QV_CLOUD_PROJECT_ID "p-two" CACHE STRING "")
set(QV_CLOUD_SENDER_ID "from-file" CACHE STRING "")
OPTS
build later
check later "file edited: it wins over -D" p-two from-file ""

write_options later <<'OPTS'
set(QV_CLOUD_API_KEY "k-1" CACHE STRING "")
OPTS
build later
check later "lines removed: those settings return to their own values" quorvi-demo from-cli k-1

rm "$WORK/later/cloud_options.cmake"
build later
check later "file removed" quorvi-demo from-cli ""

# The file is there before the first configure; a configure that changes nothing keeps it.
new_project first
write_options first <<'OPTS'
set(QV_CLOUD_PROJECT_ID "p-first" CACHE STRING "")
set(QV_CLOUD_API_KEY "k-first")
OPTS
cmake -S "$WORK/first" -B "$WORK/first/build" -G Ninja >/dev/null
check first "file present at the first configure" p-first 000000000000 k-first
cmake "$WORK/first/build" >/dev/null
check first "configured again" p-first 000000000000 k-first

exit "$failures"
