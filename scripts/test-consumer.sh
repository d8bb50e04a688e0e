#!/usr/bin/env bash
# test-consumer.sh <debug build dir> <release build dir> - uses the kit as another project would.
#
# Installs the two builds side by side into a fresh prefix and builds tests/consumer against it:
# through find_package in both configurations (one named, one reached from a foreign build type),
# through pkg-config in both, and with a plain compiler command line (the configuration installed
# last is the default). Each program runs and must agree with its library's configuration. Then a
# program compiled for one configuration must fail to link against the other with the symbol
# that says so, and a parent project that adds the kit as a subdirectory must keep its
# build type and cache. Reuses the given builds; builds nothing of the kit itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
debug_build=${1:-$root/build/debug}
release_build=${2:-$root/build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
consumer=$root/tests/consumer
cxx=${CXX:-g++}

fail() { echo "test-consumer: FAILED: $*" >&2; exit 1; }
step() { echo "--- $*"; }

step "install $debug_build and $release_build into one prefix"
cmake --install "$debug_build" --prefix "$prefix" >/dev/null
cmake --install "$release_build" --prefix "$prefix" >/dev/null
for file in lib/libkeshbase_d.so lib/libkeshbase.so lib/libtorvane_d.so lib/libtorvane.so \
            lib/libkeshbase_d.so.0 lib/libtorvane.so.0 \
            lib/pkgconfig/keshbase_d.pc lib/pkgconfig/torvane.pc \
            lib/cmake/kesh/keshConfig.cmake lib/cmake/kesh/kesh-debug-targets.cmake \
            lib/cmake/kesh/kesh-release-targets.cmake include/keshbase/Configuration.h \
            include/keshbase/keshbase.h include/torvane/torvane.h share/doc/kesh/install.md \
            bin/tvtool; do
  [ -e "$prefix/$file" ] || fail "the prefix lacks $file"
done
# The installed tool finds the prefix's libraries by its run path alone.
env -u LD_LIBRARY_PATH "$prefix/bin/tvtool" --help >/dev/null || fail "the installed tvtool does not run"

step "find_package: Debug by KESH_CONFIGURATION, Release reached from RelWithDebInfo"
cmake -S "$consumer" -B "$work/cmake-debug" -DCMAKE_PREFIX_PATH="$prefix" -DKESH_CONFIGURATION=Debug >/dev/null
cmake -S "$consumer" -B "$work/cmake-release" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$work/cmake-release.log"
grep -q "Release configuration" "$work/cmake-release.log" || fail "RelWithDebInfo did not choose the Release configuration"
for name in cmake-debug cmake-release; do
  cmake --build "$work/$name" -j2 >/dev/null
  "$work/$name/consumer"
done

step "pkg-config: torvane_d and torvane"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for package in torvane_d torvane; do
  # shellcheck disable=SC2046
  "$cxx" -std=c++17 -o "$work/pc-$package" "$consumer/Consumer.cpp" $(pkg-config --cflags --libs "$package")
  LD_LIBRARY_PATH=$prefix/lib "$work/pc-$package"
done

step "plain command line (the configuration installed last: Release)"
"$cxx" -std=c++17 -I"$prefix/include" -o "$work/plain" "$consumer/Consumer.cpp" -L"$prefix/lib" -ltorvane -lkeshbase
LD_LIBRARY_PATH=$prefix/lib "$work/plain"

# mismatch <definitions> <libraries> <symbol>: compiling and linking must fail, naming the symbol.
mismatch() {
  local definitions=$1 libraries=$2 symbol=$3
  # shellcheck disable=SC2086
  if "$cxx" -std=c++17 -I"$prefix/include" $definitions -o "$work/mismatch" "$consumer/Consumer.cpp" \
       -L"$prefix/lib" $libraries 2>"$work/mismatch.log"; then
    fail "a program compiled with '$definitions' linked against $libraries"
  fi
  grep -m1 "undefined reference to \`$symbol'" "$work/mismatch.log" \
    || { cat "$work/mismatch.log" >&2; fail "the link error does not name $symbol"; }
}
step "compiled for one configuration, linked against the other: must not link"
mismatch "-DKESH_DEBUG=1 -DKESH_TRACKING=1" "-ltorvane -lkeshbase" \
  kesh_code_compiled_for_Debug_configuration_must_link_libkeshbase_d
mismatch "" "-ltorvane_d -lkeshbase_d" kesh_code_compiled_for_Release_configuration_must_link_libkeshbase

step "subdirectory of a RelWithDebInfo parent: its build type and cache stay, the kit builds Release"
cmake -S "$consumer/subdirectory" -B "$work/subdirectory" -DKESH_SOURCE_DIR="$root" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/subdirectory.log"
grep -q "builds the kit's Release configuration" "$work/subdirectory.log" \
  || fail "the kit did not map RelWithDebInfo to its Release configuration"
cache=$work/subdirectory/CMakeCache.txt
grep -qx "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "$cache" || fail "the parent's build type changed"
grep -qx "CMAKE_CXX_FLAGS_RELEASE:STRING=-O3 -DNDEBUG" "$cache" || fail "the parent's release flags changed"
if grep -q "FLAGS_TRACKING" "$cache"; then fail "the kit wrote its flags into the parent's cache"; fi
echo "test-consumer: all passed"
