#!/usr/bin/env bash
# scripts/build.sh on a small Qt project: an unchanged tree rebuilds nothing,
# a class with signals added in a new header gets its moc and links, and
# named targets build alone.
#   buildscript.sh <source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d -t quaystone-buildscript.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/src"
cp "$source_dir/scripts/build.sh" "$work/scripts/"
export QUAYSTONE_BUILD_DIR=build
unset QUAYSTONE_BUILD_TYPE

fail() { echo "FAIL: $*" >&2; exit 1; }

# A QObject class with one signal, in src/<file>.h and src/<file>.cpp.
add_class() {
  printf '#pragma once\n#include <QObject>\nclass %s : public QObject\n{\n    Q_OBJECT\npublic:\n    %s();\nsignals:\n    void changed();\n};\n' "$1" "$1" >"$work/src/$2.h"
  printf '#include "%s.h"\n%s::%s() = default;\n' "$2" "$1" "$1" >"$work/src/$2.cpp"
}

# The program makes one object of each class and emits its signal.
write_main() {
  {
    for c in "$@"; do printf '#include "%s.h"\n' "${c,,}"; done
    printf 'int main()\n{\n'
    for c in "$@"; do printf '    %s o%s;\n    emit o%s.changed();\n' "$c" "$c" "$c"; done
    printf '}\n'
  } >"$work/src/main.cpp"
}

write_lists() {
  cat >"$work/CMakeLists.txt" <<LISTS
cmake_minimum_required(VERSION 3.25)
project(buildscript LANGUAGES CXX)
set(CMAKE_AUTOMOC ON)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
add_executable(app)
target_sources(app PRIVATE src/main.cpp $*)
target_link_libraries(app PRIVATE Qt5::Core)
add_executable(other src/other.cpp)
LISTS
}

build() { (cd "$work" && ./scripts/build.sh "$@") 2>&1; }

add_class Alpha alpha
printf 'int main() { return 0; }\n' >"$work/src/other.cpp"
write_main Alpha
write_lists src/alpha.h src/alpha.cpp

build app >/dev/null || fail "first build"
"$work/build/app" || fail "first program"
[ ! -e "$work/build/other" ] || fail "a target not asked for was built"

out=$(build app) || fail "second build"
grep -q "no work to do" <<<"$out" || fail "an unchanged tree rebuilt: $out"

# As a merge brings it: a new header and source, listed, used at once.
add_class Beta beta
write_main Alpha Beta
write_lists src/alpha.h src/alpha.cpp src/beta.h src/beta.cpp
build >/dev/null || fail "build after adding a header"
"$work/build/app" || fail "program after adding a header"

out=$(build) || fail "build after that"
grep -q "no work to do" <<<"$out" || fail "an unchanged tree rebuilt: $out"
echo "PASS"
