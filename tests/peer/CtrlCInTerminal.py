"""kiv-peer run in a terminal ends with status 0 on Ctrl-C.

    CtrlCInTerminal.py HANDLER.lua ENDPOINT COMMAND...

Runs COMMAND --endpoint ENDPOINT HANDLER.lua (under wine: wine kiv-peer.exe) on a
pseudo-terminal, waits for "ready", types Ctrl-C and expects a clean exit. Under
wine a program only gets console control events when it has a terminal, which
a test run by ctest does not; this gives it one.
"""
import os
import pty
import select
import sys
import time


def read_until(fd, pid, want, seconds):
    """Collects the terminal's output until it contains want or the child ends."""
    seen = b""
    deadline = time.monotonic() + seconds
    while want not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the child has gone and closed the terminal
            break
        if not chunk:
            break
        seen += chunk
    return seen


def main():
    script, endpoint, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command + ["--endpoint", endpoint, script])
    seen = read_until(fd, pid, b"ready", 60)
    if b"ready" not in seen:
        os.kill(pid, 9)
        sys.exit("kiv-peer did not get ready: %r" % seen)
    os.write(fd, b"\x03")
    seen += read_until(fd, pid, b"\0", 30)  # until the terminal closes
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                sys.exit("kiv-peer ended with %d after Ctrl-C: %r" % (code, seen))
            return
        select.select([], [], [], 0.05)  # the child closed its terminal and is exiting
    os.kill(pid, 9)
    sys.exit("kiv-peer still runs after Ctrl-C: %r" % seen)


main()
