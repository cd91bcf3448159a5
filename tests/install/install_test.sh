#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a user and a packager get: the
# program, its manual page (rendered by man and clean under mandoc's linter, naming every host
# option that --help lists), the bash completion and one version; then that the tree still
# configures without GoogleTest.
# Usage: install_test.sh CMAKE BUILD-DIR SOURCE-DIR
# The last line is "N passed, N failed"; the exit status is 1 when anything failed.
set -uo pipefail
cmake="$1"
build="$2"
source="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check NAME COMMAND...
  local name="$1"
  shift
  local out
  if out="$("$@" 2>&1)"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    printf '%s\n' "$out" | sed 's/^/  /' | head -n 20
  fi
}

prefix="$work/prefix"
installs() {
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null || return 1
  [ -x "$prefix/bin/korvalin" ] || { echo "no bin/korvalin"; return 1; }
  [ -f "$prefix/share/man/man1/korvalin.1" ] || { echo "no share/man/man1/korvalin.1"; return 1; }
  [ -f "$prefix/share/bash-completion/completions/korvalin" ] || { echo "no bash completion"; return 1; }
}
check "cmake --install puts the program, the manual and the completion in place" installs

one_version() {
  local project
  project="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
  [ -n "$project" ] || { echo "no project version in the cache"; return 1; }
  local shown
  shown="$("$prefix/bin/korvalin" -V)" || return 1
  [ "$shown" = "korvalin $project" ] || { echo "-V says '$shown', the build '$project'"; return 1; }
  grep -q "^\.TH KORVALIN 1 .*\"korvalin $project\"" "$prefix/share/man/man1/korvalin.1" ||
    { echo "the manual's title line names another version"; return 1; }
}
check "--version, the build and the manual agree on one version" one_version

manual_renders() {
  local page="$prefix/share/man/man1/korvalin.1"
  local text errors
  text="$(MANWIDTH=80 man -l "$page" 2>"$work/man.err")" || { cat "$work/man.err"; return 1; }
  errors="$(cat "$work/man.err")"
  [ -z "$errors" ] || { echo "man warned: $errors"; return 1; }
  local section
  for section in NAME SYNOPSIS OPTIONS KEYS "STATUS LINE" LINES TRACE "EXIT STATUS" FILES; do
    grep -q "^$section\$" <<<"$text" || { echo "no section $section"; return 1; }
  done
  for example in "korvalin /dev/ttyUSB0" "--line=pty:" "--line tcp:" "--line=rfc2217:"; do
    grep -qF -- "$example" <<<"$text" || { echo "no example $example"; return 1; }
  done
}
check "man -l renders the manual with every section and the line examples" manual_renders

manual_lints() {
  command -v mandoc >/dev/null || { echo "mandoc is not installed (scripts/ensure-deps.sh --tests)"; return 1; }
  local out
  out="$(mandoc -T lint "$prefix/share/man/man1/korvalin.1" 2>&1)"
  [ -z "$out" ] || { echo "$out"; return 1; }
}
check "mandoc -T lint finds nothing in the manual" manual_lints

manual_names_every_option() {
  local options option
  options="$("$prefix/bin/korvalin" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)"
  [ -n "$options" ] || { echo "--help lists no options"; return 1; }
  local text
  text="$(MANWIDTH=200 man -l "$prefix/share/man/man1/korvalin.1" 2>/dev/null)"
  for option in $options; do
    grep -qF -- "$option" <<<"$text" || { echo "the manual lacks $option"; return 1; }
  done
}
check "the manual names every host option that --help lists" manual_names_every_option

completion_offers() {
  local reply
  reply="$(bash -c 'source "$1"; COMP_WORDS=(korvalin --li); COMP_CWORD=1; _korvalin
    printf "%s\n" "${COMPREPLY[@]}"; COMP_WORDS=(korvalin --line t); COMP_CWORD=2; _korvalin
    printf "%s\n" "${COMPREPLY[@]}"; COMP_WORDS=(korvalin --line r); COMP_CWORD=2; _korvalin
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/korvalin")" || return 1
  [ "$reply" = $'--line=\ntcp:\ntelnet:\nrfc2217:' ] || { echo "completion gave: $reply"; return 1; }
}
check "bash completion offers host options and line kinds" completion_offers

configures_without_gtest() {
  local log="$work/configure.log"
  "$cmake" -S "$source" -B "$work/no-gtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$log" 2>&1 ||
    { cat "$log"; return 1; }
  [ "$(grep -c "Tests skipped: GoogleTest not found" "$log")" = 1 ] || { cat "$log"; return 1; }
  grep -q "libgtest-dev" "$log" || { echo "no hint how to get the tests"; return 1; }
  grep -q "build korvalin:" "$work/no-gtest/build.ninja" || { echo "no korvalin target"; return 1; }
  ! grep -q "build test_host:" "$work/no-gtest/build.ninja" || { echo "tests still configured"; return 1; }
}
check "without GoogleTest the program configures, with one line on the tests" configures_without_gtest

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
