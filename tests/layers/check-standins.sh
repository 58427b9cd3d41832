#!/usr/bin/env bash
# The stand-ins (standins/) are what a real host replaces: they may depend on
# each other and on system or third-party libraries, never on the module's
# layers (module/, ipc/, luabind/, value/, codec/). Reads every file under
# standins/ and prints, as FILE:LINE: WHAT, each #include of a layer's file,
# each CMake path into a layer and each use of a layer's CMake target.
#   tests/layers/check-standins.sh [SOURCE_DIR]   (default: this checkout)
# Exits with 1 when it finds any, 2 when it cannot check.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
cd "$root"
layers="module ipc luabind value codec"

# The targets each layer's CMake files define, as "NAME LAYER" lines.
targets=""
for layer in $layers; do
  [ -d "$layer" ] || { echo "check-standins: no $layer/ in $root" >&2; exit 2; }
  while IFS= read -r name; do
    targets+="$name $layer"$'\n'
  done < <(find "$layer" -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 |
             xargs -0 -r sed -nE 's/.*add_(library|executable)\([[:space:]]*([A-Za-z0-9_.+-]+).*/\2/p' |
             LC_ALL=C sort -u)
done
[ -n "$targets" ] || { echo "check-standins: the layers define no CMake targets" >&2; exit 2; }
files=()
[ -d standins ] && mapfile -t files < <(find standins -type f | LC_ALL=C sort)
[ "${#files[@]}" -gt 0 ] || { echo "check-standins: no files under standins/ in $root" >&2; exit 2; }

LC_ALL=C awk -v layerList="$layers" -v targetList="$targets" -v fileCount="${#files[@]}" '
BEGIN {
  split(layerList, names, " ")
  for (i in names) isLayer[names[i]] = 1
  split(targetList, lines, "\n")
  for (i in lines) {
    if (lines[i] == "") continue
    split(lines[i], pair, " ")
    targetLayer[pair[1]] = pair[2]
  }
  found = 0
}

# The path with "." and ".." resolved; "" when it leaves the tree.
function normalize(path,    parts, n, i, kept, m, out) {
  n = split(path, parts, "/")
  m = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") {
      if (m == 0) return ""
      m--
      continue
    }
    kept[++m] = parts[i]
  }
  out = ""
  for (i = 1; i <= m; i++) out = out (i > 1 ? "/" : "") kept[i]
  return out
}

function directory(file) {
  return file ~ /\// ? substr(file, 1, match(file, /\/[^\/]*$/) - 1) : ""
}

# The layer a tree path lies in, or "".
function layerOf(path,    first) {
  first = path
  sub(/\/.*/, "", first)
  return (first in isLayer) ? first : ""
}

# Notes a finding at column `at` of the current line; printed in column order.
function note(at, text) {
  hits++
  hitAt[hits] = at
  hitText[hits] = text
}

function flush(    i, j, t, a) {
  for (i = 2; i <= hits; i++) {
    for (j = i; j > 1 && hitAt[j - 1] > hitAt[j]; j--) {
      a = hitAt[j]; hitAt[j] = hitAt[j - 1]; hitAt[j - 1] = a
      t = hitText[j]; hitText[j] = hitText[j - 1]; hitText[j - 1] = t
    }
  }
  for (i = 1; i <= hits; i++) {
    print FILENAME ":" FNR ": " hitText[i]
    found++
  }
  hits = 0
}

function described(path, layer) {
  return (path == layer ? layer "/" : path) " of the module'"'"'s " layer "/ layer"
}

# C and C++ sources and headers: #include "..." and #include <...>.
function checkInclude(line,    text, path, layer) {
  if (!match(line, /^[ \t]*#[ \t]*include[ \t]*["<][^">]*[">]/)) return
  text = substr(line, RSTART, RLENGTH)
  sub(/^[^"<]*["<]/, "", text)
  text = substr(text, 1, length(text) - 1)
  path = text ~ /^\.\.?\// ? normalize(directory(FILENAME) "/" text) : normalize(text)
  layer = layerOf(path)
  if (layer != "") note(1, "includes " described(path, layer))
}

# A CMake line without its comment ("#" outside a quoted argument).
function uncommented(line,    i, c, quoted) {
  quoted = 0
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (c == "\\") { i++; continue }
    if (c == "\"") quoted = !quoted
    else if (c == "#" && !quoted) return substr(line, 1, i - 1)
  }
  return line
}

# Paths from a source-tree variable or relative ones that leave the file'"'"'s
# directory, and the layers'"'"' targets by name.
function checkCMake(line,    rest, offset, at, start, token, variable, base, path, layer, name, pattern) {
  line = uncommented(line)
  rest = line
  offset = 0
  while (match(rest, /\$\{[A-Za-z0-9_]*(SOURCE_DIR|LIST_DIR)\}[^ \t"()]*|(^|[ \t"(])\.\.\/[^ \t"()]*/)) {
    token = substr(rest, RSTART, RLENGTH)
    at = offset + RSTART
    offset += RSTART + RLENGTH - 1
    rest = substr(rest, RSTART + RLENGTH)
    if (token ~ /^\$\{/) {
      variable = substr(token, 3, index(token, "}") - 3)
      base = variable ~ /^CMAKE_CURRENT_/ ? directory(FILENAME) : ""
      path = normalize(base "/" substr(token, index(token, "}") + 1))
    } else {
      sub(/^[ \t"(]/, "", token)
      path = normalize(directory(FILENAME) "/" token)
    }
    layer = layerOf(path)
    if (layer != "") note(at, "refers to " described(path, layer))
  }
  for (name in targetLayer) {
    pattern = name
    gsub(/[.+]/, "\\\\&", pattern)
    pattern = "(^|[^A-Za-z0-9_.+-])" pattern "([^A-Za-z0-9_.+:-]|$)"
    rest = line
    offset = 0
    while (match(rest, pattern)) {
      # Past the name only: the character after it may begin the next one.
      start = RSTART + (substr(rest, RSTART, length(name)) == name ? 0 : 1)
      # A name after "::" is another (a namespaced import, tamo::lua).
      if (substr(line, offset + start - 2, 2) != "::") {
        note(offset + start, "uses " name ", a target of the module'"'"'s " targetLayer[name] "/ layer")
      }
      offset += start + length(name) - 1
      rest = substr(rest, start + length(name))
    }
  }
}

{
  if (FILENAME ~ /(^|\/)CMakeLists\.txt$/ || FILENAME ~ /\.cmake$/) checkCMake($0)
  else checkInclude($0)
  flush()
}

END {
  if (found > 0) {
    print found (found == 1 ? " dependency" : " dependencies") " of standins/ on the module'"'"'s layers (module/, ipc/, luabind/, value/, codec/)"
    exit 1
  }
  print "standins/: " fileCount " files, no dependency on the module'"'"'s layers (module/, ipc/, luabind/, value/, codec/)"
}
' "${files[@]}"
