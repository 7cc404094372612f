"""Runs a program as from a terminal: its standard output and standard error are a pseudo-terminal,
whose lines this script hands on, for the end-to-end tests.

    /usr/bin/python3 terminal.py PROGRAM [ARGUMENT]...
    /usr/bin/python3 terminal.py --shell

The program runs in a process group of its own, with the environment of this script; its standard
input is empty. This script tells, on its standard output, a JSON object a line:

    {"event": "started", "pid": N}                 the program runs as process N
    {"event": "line", "text": TEXT}                a line the program wrote to the terminal
    {"event": "ended", "code": N, "signal": null}  the program exited with code N
    {"event": "ended", "code": null, "signal": S}  the program was ended by signal S ("SIGINT", ...)

The end of its standard input (the test ended, however it ended) kills the program's group.

With --shell, the terminal is a user's: bash, interactive, is its session's leader and controls it
(job control: a command typed runs in the foreground as a group of its own, as in a terminal
window). "started" then names bash. The test types into the terminal and closes it through this
script's standard input, a JSON object a line:

    {"do": "type", "argv": [...]}   types the command line that runs argv (quoted), then Enter
    {"do": "type", "text": TEXT}    types TEXT as it is ("\u0003" is Ctrl+C)
    {"do": "close"}                 closes the terminal's master side, as its window closing does:
                                    the kernel hangs the terminal up

each answered {"event": "ok"}. This script is the subreaper of what runs on the terminal: it reaps
bash and, once bash has gone, the processes bash left behind, and tells how each ended:

    {"event": "reaped", "pid": N, "code": N or null, "signal": S or null}

The end of its standard input kills every process of the terminal's session.
"""

import ctypes
import json
import os
import pty
import select
import shlex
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


# Every process of the session `sid` still running, by /proc.
def session_members(sid):
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:  # the fields after the name: state, ppid, pgrp, session, ...
            members.append(int(name))
    return members


def ended_as(status):
    if os.WIFSIGNALED(status):
        return {"code": None, "signal": signal.Signals(os.WTERMSIG(status)).name}
    return {"code": os.WEXITSTATUS(status), "signal": None}


def shell():
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    env = {**os.environ, "PS1": "$ ", "TERM": "dumb"}
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        finally:
            os._exit(127)
    say("started", pid=pid)
    wake_r, wake_w = os.pipe()

    # Hands on each line the terminal shows until told to close it; then closes it here, on the
    # thread that reads it, so that no read holds the terminal open past its close.
    def relay_until_closed():
        pending = b""
        while True:
            ready, _, _ = select.select([master, wake_r], [], [])
            if wake_r in ready:
                break
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if not data:
                select.select([wake_r], [], [])
                break
            pending += data
            *lines, pending = pending.split(b"\n")
            for line in lines:
                say("line", text=line.rstrip(b"\r").decode("utf-8", "replace"))
        os.close(master)
        say("ok")

    def reap():
        while True:
            try:
                child, status = os.waitpid(-1, 0)
            except ChildProcessError:
                threading.Event().wait(0.05)
                continue
            say("reaped", pid=child, **ended_as(status))

    threading.Thread(target=relay_until_closed, daemon=True).start()
    threading.Thread(target=reap, daemon=True).start()
    closed = False
    for line in sys.stdin:
        command = json.loads(line)
        if command["do"] == "type" and not closed:
            text = shlex.join(command["argv"]) + "\n" if "argv" in command else command["text"]
            os.write(master, text.encode())
            say("ok")
        elif command["do"] == "close" and not closed:
            closed = True
            os.write(wake_w, b"x")  # the relay closes the terminal and says "ok"
        else:
            say("refused", line=line)
    for member in session_members(pid):
        try:
            os.kill(member, signal.SIGKILL)
        except OSError:
            pass
    return 0


def main():
    if sys.argv[1:] == ["--shell"]:
        return shell()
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
