#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it as a user would: the files are where they
# belong, the installed program runs, the bash completion offers exactly the subcommands and options the
# program's help lists, and a small program outside the tree (packaging/consumer) builds and runs
# against the prefix through pkg-config, through find_package, and through find_package when zstd's
# CMake package is not there (its pkg-config file is used instead).
# Usage: packaging/check_install.sh BUILD_DIR (a build of every default target; CXX picks the compiler).
set -euo pipefail

build=$(cd "${1:?usage: check_install.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check_install: $*" >&2
  exit 1
}
need() { [ -f "$prefix/$1" ] || fail "not installed: $1"; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The layout.
need bin/quillmarsh
need include/quillmarsh/version.hpp
need include/quillmarsh/dat/archive.hpp
need share/bash-completion/completions/quillmarsh
if [ -f "$build/apps/quillmarsh/quillmarsh.1" ]; then
  need share/man/man1/quillmarsh.1
  grep -q '^\.SS pack$' "$prefix/share/man/man1/quillmarsh.1" || fail "the man page has no section for pack"
fi
pc_file=$(find "$prefix" -name quillmarsh.pc -path '*/pkgconfig/*')
[ -n "$pc_file" ] || fail "not installed: quillmarsh.pc"
config_file=$(find "$prefix" -name quillmarshConfig.cmake)
[ -n "$config_file" ] || fail "not installed: quillmarshConfig.cmake"
[ -f "$(dirname "$config_file")/quillmarshFindZstd.cmake" ] || fail "not installed: quillmarshFindZstd.cmake"
grep -qx "prefix=$prefix" "$pc_file" || fail "quillmarsh.pc does not name the prefix $prefix: $(head -1 "$pc_file")"

program=$prefix/bin/quillmarsh
version_line=$("$program" --version)

# The completion against the program's help.
help_options() {  # the options of `quillmarsh [COMMAND] --help`, one a line
  "$program" "$@" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sort -u
}
complete_words() {  # what the completion offers for the command line "$@" (the last word is completed)
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quillmarsh; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/quillmarsh" "$@" | sort -u
}
subcommands=$("$program" --help | awk 'tolower($0) ~ /^subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}' |
  tr -d ',' | sort -u)
[ -n "$subcommands" ] || fail "no subcommands in quillmarsh --help"
offered=$(complete_words quillmarsh '')
missing=$(comm -23 <(echo "$subcommands") <(echo "$offered"))
[ -z "$missing" ] || fail "the completion does not offer the subcommands: $missing"
for command in $offered; do
  "$program" "$command" --help >/dev/null 2>&1 || fail "the completion offers '$command', which is no subcommand"
  # -q/--quiet is the program's own option, also accepted after the subcommand.
  expected=$({ help_options "$command"; printf -- '-q\n--quiet\n'; } | sort -u)
  got=$(complete_words quillmarsh "$command" -)
  [ "$expected" = "$got" ] ||
    fail "the completion of '$command' options differs from its --help (< help, > completion):
$(diff <(echo "$expected") <(echo "$got") | grep '^[<>]')"
done
[ "$(complete_words quillmarsh pack --profile '')" = "$(printf 'full\nmicro\npruned')" ] ||
  fail "the completion of pack --profile does not offer full, micro, pruned"

# A consumer outside the tree.
PKG_CONFIG_PATH=$(dirname "$pc_file")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
export PKG_CONFIG_PATH
cxx=${CXX:-c++}
# shellcheck disable=SC2046 # pkg-config's output is a list of words
"$cxx" -std=c++20 -o "$work/consumer-pc" "$here/consumer/consumer.cpp" $(pkg-config --cflags --libs quillmarsh)
[ "$("$work/consumer-pc" "$work/run-pc")" = "$version_line" ] || fail "the pkg-config consumer does not print '$version_line'"

cmake_consumer() {  # NAME [CMAKE ARGS...]
  local name=$1
  shift
  cmake -S "$here/consumer" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "configuring the $name consumer failed"; }
  cmake --build "$work/$name" >>"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "building the $name consumer failed"; }
  [ "$("$work/$name/consumer" "$work/run-$name")" = "$version_line" ] || fail "the $name consumer does not print '$version_line'"
}
cmake_consumer find-package
cmake_consumer zstd-by-pkg-config -DCMAKE_DISABLE_FIND_PACKAGE_zstd=ON
grep -q "^quillmarsh_zstd_FOUND" "$work/zstd-by-pkg-config/CMakeCache.txt" ||
  fail "the zstd-by-pkg-config consumer did not find zstd through pkg-config"

echo "check_install: ok ($version_line installed into a temporary prefix; pkg-config and find_package consumers run)"
