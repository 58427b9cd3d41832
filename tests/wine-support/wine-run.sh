#!/usr/bin/env bash
# Runs a Windows program under wine the way the Linux build runs its native one:
#   tests/wine-support/wine-run.sh PROGRAM [ARGS...]
# - Each OutputDebugStringA report, which wine writes to standard error on its
#   debugstr channel as a C-escaped quoted line, comes out on standard error as
#   the Linux platform layer writes it: the text, with a newline added unless it
#   ends in one. Wine cuts reports after about 300 characters; a cut report ends
#   in "...".
# - tamoipc-host.exe (and the test build's tamoipc-pump-host.exe) writes its
#   reports on its standard error itself, whole: it runs with the debugstr
#   channel off, so that each report comes once.
# - The program's CR LF line ends (text-mode C runtime) become LF on both streams.
# - The exit status is the program's.
# Expects WINEPREFIX to name a prepared prefix (scripts/windows/test.sh).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: wine-run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run.sh: WINEPREFIX is not set; run the tests with scripts/windows/test.sh" >&2
  exit 125
fi

case "$(basename "$1")" in
  tamoipc-host.exe | tamoipc-pump-host.exe) export WINEDEBUG=-all ;;
  *) export WINEDEBUG=-all,+debugstr ;;
esac

decode_debugstr() {
  LC_ALL=C awk '
    function hexval(c) { return index("0123456789abcdef", tolower(c)) - 1 }
    function unescape(s,    out, i, c, n) {
      out = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c != "\\") { out = out c; continue }
        c = substr(s, ++i, 1)
        if (c == "n") out = out "\n"
        else if (c == "r") out = out "\r"
        else if (c == "t") out = out "\t"
        else if (c == "x") {
          n = hexval(substr(s, i + 1, 1)) * 16 + hexval(substr(s, i + 2, 1))
          out = out sprintf("%c", n)
          i += 2
        } else out = out c
      }
      return out
    }
    {
      sub(/\r$/, "")
      if (match($0, /^[0-9a-f]+:warn:debugstr:OutputDebugStringA "/)) {
        rest = substr($0, RLENGTH + 1)
        cut = ""
        if (rest ~ /"\.\.\.$/) { cut = "..."; rest = substr(rest, 1, length(rest) - 4) }
        else rest = substr(rest, 1, length(rest) - 1)
        text = unescape(rest) cut
        if (text !~ /\n$/) text = text "\n"
        printf "%s", text
      } else {
        print
      }
      fflush()
    }'
}

# Standard output through the line-end fix to fd 4 (the caller's standard
# output), standard error through the decoder; the status is wine's.
{
  { wine "$@" 2>&3 | sed -u 's/\r$//'; exit "${PIPESTATUS[0]}"; } 3>&1 1>&4 | decode_debugstr >&2
  status=${PIPESTATUS[0]}
} 4>&1
exit "$status"
