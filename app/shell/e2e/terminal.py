"""Runs a program as from a terminal: its standard output and standard error are a pseudo-terminal,
whose lines this script hands on, for the end-to-end tests.

    /usr/bin/python3 terminal.py PROGRAM [ARGUMENT]...

The program runs in a process group of its own, with the environment of this script; its standard
input is empty. This script tells, on its standard output, a JSON object a line:

    {"event": "started", "pid": N}                 the program runs as process N
    {"event": "line", "text": TEXT}                a line the program wrote to the terminal
    {"event": "ended", "code": N, "signal": null}  the program exited with code N
    {"event": "ended", "code": null, "signal": S}  the program was ended by signal S ("SIGINT", ...)

The end of its standard input (the test ended, however it ended) kills the program's group.
"""

import json
import os
import pty
import signal
import subprocess
import sys
import threading

OUT_LOCK = threading.Lock()


def say(event, **fields):
    with OUT_LOCK:
        sys.stdout.write(json.dumps({"event": event, **fields}) + "\n")
        sys.stdout.flush()


# Hands on each line the terminal shows until no one holds it open any more (the program and
# every process it started have ended, or closed it).
def relay(master):
    pending = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:  # EIO: the terminal's last holder has gone
            data = b""
        if not data:
            break
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            say("line", text=line.rstrip(b"\r").decode("utf-8", "replace"))
    if pending:
        say("line", text=pending.rstrip(b"\r").decode("utf-8", "replace"))


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: terminal.py PROGRAM [ARGUMENT]...\n")
        return 2
    master, slave = pty.openpty()
    program = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    say("started", pid=program.pid)
    reader = threading.Thread(target=relay, args=(master,), daemon=True)
    reader.start()

    # The program's group is killed only while the program is not yet reaped: until then its
    # number cannot name another process's group.
    reaping = threading.Lock()
    reaped = False

    def watch_test():
        sys.stdin.read()
        with reaping:
            if not reaped:
                os.killpg(program.pid, signal.SIGKILL)

    threading.Thread(target=watch_test, daemon=True).start()
    os.waitid(os.P_PID, program.pid, os.WEXITED | os.WNOWAIT)
    with reaping:
        reaped = True
        code = program.wait()
    # What the program wrote last is read before its end is told (the program's helpers may keep
    # the terminal open longer: not waited for).
    reader.join(2)
    if code < 0:
        say("ended", code=None, signal=signal.Signals(-code).name)
    else:
        say("ended", code=code, signal=None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
