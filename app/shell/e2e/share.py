"""A folder shown at a mount point through FUSE, as a network share would show it, whose calls can
be held on request: the stand-in for a share that stalls, for the end-to-end tests.

    /usr/bin/python3 share.py SOURCE MOUNTPOINT [--killable]

Every call is passed through to SOURCE. Like a network client, the kernel keeps what it looked up
(entries and attributes) for a second, and each call is served on a thread of its own, so a held
call holds nothing else in the share (the kernel itself still holds, for a held create, the
folder it makes the file in, and for a held write, the file). The test speaks to the share through standard input and output, a JSON
object a line each way:

    {"do": "stall", "op": OP, "part": PART}
        calls OP (create, rename, link, unlink, mkdir, open, ...) naming a file whose name holds
        PART wait, before they are carried out, until released
    {"do": "hang", "part": PART}
        the share hangs for everything inside a folder whose name holds PART: every call naming a
        path with such a folder in it (or that folder itself: its lookup, its attributes, its
        listing) waits until released, as a server that stopped answering
    {"do": "release"}
        every waiting call goes on, and no call waits any more

each answered {"event": "ok", "do": ...} once in effect; and the share tells, as they happen:

    {"event": "mounted"}                             the mount answers
    {"event": "waiting", "op": OP, "paths": [...]}   a call is held (its paths inside the share)
    {"event": "passed", "op": OP, "paths": [...], "result": "ok" or the system's error name}
                                                     a held call has been carried out
    {"event": "killed", "op": OP, "paths": [...]}    with --killable: a held call given up, its
                                                     caller killed

A held call waits for good, as on a share mounted "hard": the kernel ends no call that the share
has taken, so a process killed meanwhile stays until the share answers. With --killable, the share
is like NFS or SMB, whose waits a fatal signal ends: a held call whose caller has been killed (a
SIGKILL pending, as the kernel gives every thread of a process that ends, or the caller already
ending, as when it flushes its open files) fails with EINTR at once, without being carried out,
so the process can end.

The end of standard input (the test ended, however it ended) lets every waiting call go and
unmounts the share.
"""

import errno
import json
import os
import signal
import subprocess
import sys
import threading

import fusepy

# Flags of an open passed on to the source's file: how it is opened, made and cut. Others (the
# kernel's own, O_NONBLOCK, ...) mean nothing to a regular file here.
OPEN_FLAGS = os.O_ACCMODE | os.O_CREAT | os.O_EXCL | os.O_TRUNC | os.O_APPEND | os.O_NOFOLLOW


# The kernel's mark of a thread that is ending (PF_EXITING in /proc/TID/stat's flags).
PF_EXITING = 0x4


# Whether the thread `tid` has been killed: a SIGKILL pending for it or its process, or the thread
# already ending (a call it makes as it ends, such as the flush of a file it had open, comes after
# its SIGKILL was taken).
def killed(tid):
    try:
        with open(f"/proc/{tid}/status", encoding="ascii") as status:
            pending = [int(line.split()[1], 16) for line in status if line.startswith(("SigPnd:", "ShdPnd:"))]
        with open(f"/proc/{tid}/stat", encoding="utf-8", errors="replace") as stat:
            flags = int(stat.read().rsplit(")", 1)[1].split()[6])
    except (OSError, ValueError, IndexError):
        return True  # gone
    return flags & PF_EXITING != 0 or any(mask & (1 << (signal.SIGKILL - 1)) for mask in pending)


class Gate:
    """The calls held on the test's request."""

    def __init__(self, say, killable):
        self.say = say
        self.killable = killable
        self.lock = threading.Lock()
        self.rules = []  # (op, part)
        self.hangs = []  # parts
        self.waiting = []  # threading.Event of each waiting call

    def stall(self, op, part):
        with self.lock:
            self.rules.append((op, part))

    def hang(self, part):
        with self.lock:
            self.hangs.append(part)

    # Whether the call `op` on `paths` is held; under the lock.
    def holds(self, op, paths):
        if any(op == o and any(part in os.path.basename(p) for p in paths) for o, part in self.rules):
            return True
        return any(part in name for part in self.hangs for p in paths for name in p.split("/"))

    def release(self):
        with self.lock:
            self.rules.clear()
            self.hangs.clear()
            for event in self.waiting:
                event.set()
            self.waiting.clear()

    # Blocks while the call `op` on `paths` is held; True when it was.
    def pass_through(self, op, paths):
        with self.lock:
            if not self.holds(op, paths):
                return False
            event = threading.Event()
            self.waiting.append(event)
        self.say("waiting", op=op, paths=paths)
        if not self.killable:
            event.wait()
            return True
        caller = fusepy.fuse_get_context()[2]
        while not event.wait(0.05):
            if killed(caller):
                with self.lock:
                    if event in self.waiting:
                        self.waiting.remove(event)
                self.say("killed", op=op, paths=paths)
                raise fusepy.FuseOSError(errno.EINTR)
        return True


class Share(fusepy.Operations):
    use_ns = True
    # A file removed while open is served through its handle alone (with no path).
    flag_nullpath_ok = True

    def __init__(self, source, say, killable):
        self.source = source
        self.say = say
        self.gate = Gate(say, killable)

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    # Every call goes through the gate: a held one tells when it has been carried out.
    def __call__(self, op, *args):
        paths = [a for a in args[:2] if isinstance(a, str) and a.startswith("/")]
        if op in ("init", "destroy") or not self.gate.pass_through(op, paths):
            return getattr(self, op)(*args)
        try:
            result = getattr(self, op)(*args)
        except OSError as e:
            self.say("passed", op=op, paths=paths, result=errno.errorcode.get(e.errno, str(e.errno)))
            raise
        self.say("passed", op=op, paths=paths, result="ok")
        return result

    def init(self, path):
        self.say("mounted")

    # Attributes and the folder.
    def getattr(self, path, fi=None):
        st = os.fstat(fi.fh) if fi else os.lstat(self.real(path))
        keys = ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks", "st_blksize")
        attrs = {k: getattr(st, k) for k in keys}
        attrs.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return attrs

    def readdir(self, path, fh):
        folder = self.real(path)
        entries = [(".", None, 0), ("..", None, 0)]
        for name in os.listdir(folder):
            try:
                st = os.lstat(os.path.join(folder, name))
            except FileNotFoundError:
                continue
            entries.append((name, {"st_ino": st.st_ino, "st_mode": st.st_mode}, 0))
        return entries

    def opendir(self, path):
        if not os.path.isdir(self.real(path)):
            raise fusepy.FuseOSError(errno.ENOTDIR)
        return 0

    def releasedir(self, path, fh):
        return 0

    def statfs(self, path):
        sv = os.statvfs(self.real(path))
        keys = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_favail",
                "f_flag", "f_namemax")
        return {k: getattr(sv, k) for k in keys}

    def access(self, path, amode):
        if not os.access(self.real(path), amode, follow_symlinks=False):
            raise fusepy.FuseOSError(errno.EACCES)

    def readlink(self, path):
        return os.readlink(self.real(path))

    # Names.
    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def link(self, target, source):
        os.link(self.real(source), self.real(target), follow_symlinks=False)

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode, follow_symlinks=False)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        if times:
            os.utime(self.real(path), ns=times, follow_symlinks=False)
        else:
            os.utime(self.real(path), follow_symlinks=False)

    def truncate(self, path, length, fi=None):
        if fi:
            os.ftruncate(fi.fh, length)
        else:
            os.truncate(self.real(path), length)

    # Files: the source's own descriptor is the handle.
    def create(self, path, mode, fi):
        fi.fh = os.open(self.real(path), (fi.flags & OPEN_FLAGS) | os.O_CREAT | os.O_CLOEXEC, mode)

    def open(self, path, fi):
        fi.fh = os.open(self.real(path), (fi.flags & OPEN_FLAGS) | os.O_CLOEXEC)

    def read(self, path, size, offset, fi):
        return os.pread(fi.fh, size, offset)

    def write(self, path, data, offset, fi):
        return os.pwrite(fi.fh, data, offset)

    def flush(self, path, fi):
        return 0

    def fsync(self, path, datasync, fi):
        (os.fdatasync if datasync else os.fsync)(fi.fh)

    def release(self, path, fi):
        os.close(fi.fh)


def main():
    source, mount = sys.argv[1], sys.argv[2]
    killable = sys.argv[3:] == ["--killable"]
    out_lock = threading.Lock()

    def say(event, **fields):
        with out_lock:
            sys.stdout.write(json.dumps({"event": event, **fields}) + "\n")
            sys.stdout.flush()

    share = Share(os.path.realpath(source), say, killable)

    def listen():
        for line in sys.stdin:
            try:
                command = json.loads(line)
                if command["do"] == "stall":
                    share.gate.stall(str(command["op"]), str(command["part"]))
                elif command["do"] == "hang":
                    share.gate.hang(str(command["part"]))
                elif command["do"] == "release":
                    share.gate.release()
                else:
                    raise ValueError(command["do"])
            except (ValueError, KeyError, TypeError) as e:
                say("refused", line=line, why=repr(e))
                continue
            say("ok", do=command["do"])
        # The test has gone: nothing may wait any more, and the share goes with it.
        share.gate.release()
        subprocess.run(["fusermount", "-u", "-z", mount], stderr=subprocess.DEVNULL, check=False)
        threading.Timer(5, lambda: os._exit(0)).start()

    threading.Thread(target=listen, daemon=True).start()
    # A file removed while open loses its name at once, rather than being renamed to a hidden name
    # until closed; as on some network shares, a look through its descriptor (fstat) then fails
    # with ENOENT, while reads and writes through it go on.
    fusepy.FUSE(share, mount, raw_fi=True, foreground=True, nothreads=False, use_ino=True, hard_remove=True,
                attr_timeout=1, entry_timeout=1, fsname="lq-share")


if __name__ == "__main__":
    main()
