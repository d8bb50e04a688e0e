#!/usr/bin/env bash
# test-guide.sh - follows docs/getting-started.md to the letter, as a new user would.
#
# The guide's blocks are taken from the page itself, so that guide and test cannot drift: its
# shell blocks run as written, in one shell (an `export` of one step holds for the next), and its
# CMake and C++ blocks become the project's files in the order the guide introduces them:
#   section 1: the shell block, in a clean copy of the kit's sources (no build directories):
#              builds the release configuration, installs it into "$HOME/kesh" and puts its bin/
#              on PATH;
#   section 2: the CMake block is the project's CMakeLists.txt, in a directory of its own;
#   sections 3-4: the C++ blocks, in order, are shop.cpp; the shell block builds it through
#              find_package against the installed kit and runs it;
#   section 5: the tvtool commands; then the two C++ blocks of section 3 become shop_classes.cpp,
#              the CMake block is added to CMakeLists.txt and the last shell block builds the
#              plug-in and runs the commands that use it.
# HOME is a fresh temporary directory for the whole run, so the guide's prefix "$HOME/kesh" is a
# throw-away one and nothing outside the temporary directory changes. scripts/setup.sh (the
# guide's first command) installs missing Debian packages and therefore needs root when one is
# missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
guide=$root/docs/getting-started.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "test-guide: FAILED: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# blocks <language> [<section>]: the blocks of that language (a fence line "```<language>" up to
# the next "```"), in page order, optionally only those under the heading "## <section>.".
blocks() {
  awk -v language="$1" -v section="${2:-}" '
    /^## / { current = $2; sub(/\.$/, "", current) }
    inside && /^```[ \t]*$/ { inside = 0; next }
    inside { print; next }
    $0 ~ "^```" language "[ \t]*$" && (section == "" || current == section) { inside = 1; found = 1 }
    END { if (inside) exit 2; if (!found) exit 3 }
  ' "$guide" || fail "the guide has no closed $1 block${2:+ in section $2}"
}

# nth <n> <language> <section>: the n-th block (1-based) of that language in that section.
nth() {
  awk -v n="$1" -v language="$2" -v section="$3" '
    /^## / { current = $2; sub(/\.$/, "", current) }
    inside && /^```[ \t]*$/ { inside = 0; next }
    inside { if (count == n) print; next }
    $0 ~ "^```" language "[ \t]*$" && current == section { inside = 1; ++count }
    END { if (count < n) exit 3 }
  ' "$guide" || fail "the guide has no block $1 of $2 in section $3"
}

kit=$work/kit
project=$work/shop
home=$work/home
mkdir -p "$kit" "$project" "$home"
step "a clean copy of the kit's sources"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$kit" -xf -

# The project's files, as the guide introduces them.
blocks cmake 2 >"$work/CMakeLists.txt"
blocks cpp >"$work/shop.cpp"
blocks cpp 3 >"$work/shop_classes.cpp"
blocks cmake 5 >"$work/plugin.cmake"
blocks sh 1 >"$work/install.sh"
blocks sh 4 >"$work/build.sh"
nth 1 sh 5 >"$work/inspect.sh"
nth 2 sh 5 >"$work/plugin.sh"

# One shell for all steps, so that the guide's `export PATH=...` reaches its later commands.
cat >"$work/driver.sh" <<EOF
set -euo pipefail
export HOME="$home"
echo "--- section 1: build and install the kit (in a clean copy of the sources)"
cd "$kit"
source "$work/install.sh"
echo "--- section 2-4: the project, built through find_package and run"
cd "$project"
cp "$work/CMakeLists.txt" "$work/shop.cpp" .
source "$work/build.sh" | tee "$work/shop.out"
echo "--- section 5: tvtool without the classes"
source "$work/inspect.sh"
echo "--- section 5: the plug-in and tvtool with the classes"
cp "$work/shop_classes.cpp" .
cat "$work/plugin.cmake" >>CMakeLists.txt
source "$work/plugin.sh"
EOF
bash "$work/driver.sh" || fail "a step of the guide failed (see above)"

step "what the guide promises"
[ -x "$home/kesh/bin/tvtool" ] || fail "the prefix has no bin/tvtool"
for extension in tvx tvo tvl tvb tvz; do
  grep -qx "shelf.$extension: saved and loaded" "$work/shop.out" || fail "shop did not save and load shelf.$extension"
done
for file in shelf.svg shelf-copy.tvb shelf.tvx.lzs shelf-again.tvx build/plugins/shop.tll; do
  [ -s "$project/$file" ] || fail "the guide's commands did not make $file"
done
cmp -s "$project/shelf.tvx" "$project/shelf-again.tvx" || fail "compress and decompress changed shelf.tvx"
[ ! -e "$project/build/shop.tll" ] || fail "the plug-in lies beside the program that links its classes"
if [ -d "$kit/build/release/tests" ] || [ -d "$kit/build/release/bench" ]; then
  fail "the guide's build line built the kit's tests or benchmarks"
fi
echo "test-guide: all passed"
