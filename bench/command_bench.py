#!/usr/bin/env python3
"""command_bench.py - the CPU time of every command of the key table, at any size.

    python3 bench/command_bench.py                    # build/zorva; 1m,100m,1g,100m-line
    python3 bench/command_bench.py --zorva build/zorva --sizes 1m,100m --reps 3

Starts the editor in a pseudo-terminal (24x80, TERM=xterm-256color, a fresh
HOME, no clipboard program on PATH) on a generated C file of each size and
sends it every command of the README's key table, one at a time, as the
bytes a terminal sends. A command's cost is the CPU time the editor's
threads spent on it (/proc/PID/task/*/schedstat, in nanoseconds), counted
from the moment its keys are written until the editor is idle again: no
output and no CPU for 60 ms, every thread asleep and not waiting on the
disk. Cheap commands are sent --reps times and their median is shown; a
command that reads or writes the whole document runs once. The table gives
milliseconds per command and size and the ratio to the first size, and
checks the editor's promise: every command costs at most 16 ms of CPU at
any size, or shows its progress once it has run 0.3 s (a message ending in
"(Ctrl+C to cancel)", or "Searching...") and stops on Ctrl+C. A command
over 16 ms is marked "p" when it showed progress, and "!" when it did not
although it took 300 ms or more both of CPU and of wall time to its last
output, or is not one of the commands that
read or write the whole document or a folder (open, save, copy, search,
the sidebar's first show). The quit is timed from its key to the exit, from
the editor's resource usage.

Sizes: 1m = 1 MiB (also 100m, 1g, 500k); "-line" makes the whole sample one
line. Samples are generated once (deterministic C-like text, 40 bytes a
line on average) into --cache-dir, by default $XDG_CACHE_HOME/zorva-command-
bench or /tmp/zorva-command-bench (1.1 GiB for the default sizes); each
run edits a fresh copy in a temporary folder. The default sizes take a few
minutes, most of it the 1 GiB open, copy and save.

Python 3 standard library only; Linux (it reads /proc).
"""

import argparse
import errno
import os
import pty
import random
import re
import select
import shutil
import signal
import statistics
import struct
import fcntl
import sys
import tempfile
import termios
import time

ROWS, COLS = 24, 80
MARKER = "zqxOpenMarker"            # on line 1 of every sample
FAR_WORD = "zqxFarWord"             # once, on a line near the end
MISSING_WORD = "zqxNowhere"         # in no sample
BUDGET_MS = 16.0
PROGRESS_MS = 300.0                 # progress is due once a command has run this long
QUIET_S = 0.06
PROGRESS_RE = re.compile(r"\(Ctrl\+C to cancel\)|Searching\.\.\.")
GEN_VERSION = 1

# --------------------------------------------------------------------------
# Samples
# --------------------------------------------------------------------------
WORDS = ("alpha beta gamma delta count index value buffer node list item size "
         "total result state next head tail key data flag mode offset limit pos "
         "entry table name line text file error status width row col start end").split()
TYPES = ["int", "char", "long", "unsigned", "size_t", "double", "bool", "const char *"]


def _ident(r):
    return r.choice(WORDS) + ("_" + r.choice(WORDS) if r.random() < 0.6 else "")


def _block(r, nbytes):
    """About nbytes of C-like functions, whole lines."""
    out, n = [], 0
    while n < nbytes:
        lines = ["// %s" % " ".join(r.choice(WORDS) for _ in range(r.randint(3, 9))),
                 "static %s %s(%s %s)" % (r.choice(TYPES), _ident(r), r.choice(TYPES), _ident(r)),
                 "{"]
        for _ in range(r.randint(3, 20)):
            k = r.random()
            if k < 0.4:
                lines.append("    %s = %s + %d;" % (_ident(r), _ident(r), r.randrange(1000)))
            elif k < 0.6:
                lines.append('    printf("%s %%d\\n", %s);' % (r.choice(WORDS), _ident(r)))
            elif k < 0.8:
                lines.append("\tif (%s > %d) return %s;" % (_ident(r), r.randrange(99), _ident(r)))
            elif k < 0.95:
                lines.append("    %s %s = %s;" % (r.choice(TYPES), _ident(r), _ident(r)))
            else:
                lines.append("")
        lines += ["}", ""]
        text = "\n".join(lines) + "\n"
        out.append(text)
        n += len(text)
    return "".join(out).encode()


def parse_size(token):
    m = re.fullmatch(r"(\d+)([kmg])(-line)?", token.strip().lower())
    if not m:
        raise argparse.ArgumentTypeError("bad size %r (use 1m, 100m, 1g, 100m-line)" % token)
    unit = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}[m.group(2)]
    return token.strip().lower(), int(m.group(1)) * unit, bool(m.group(3))


def sample_file(cache_dir, label, nbytes, one_line):
    """The path of the sample for `label`, generated on first use: line 1
    holds MARKER, a line nine tenths of the way down FAR_WORD; 4 MiB of
    text repeated to the size."""
    os.makedirs(cache_dir, exist_ok=True)
    path = os.path.join(cache_dir, "sample-%s-v%d.c" % (label, GEN_VERSION))
    if os.path.exists(path):
        return path
    r = random.Random(20261217)
    block = _block(r, 4 << 20)
    head = ("int %s = 1;\n" % MARKER).encode()
    far = ("    %s = 1;\n" % FAR_WORD).encode()
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "wb") as f:
        written = 0

        def put(data):
            nonlocal written
            if one_line:
                data = data.replace(b"\n", b" ")
            f.write(data)
            written += len(data)

        put(head)
        far_at = nbytes - nbytes // 10
        far_done = False
        while written < nbytes:
            room = nbytes - written
            chunk = block if room >= len(block) else block[:block.rfind(b"\n", 0, room) + 1]
            if not far_done and written + len(chunk) >= far_at:
                cut = chunk.rfind(b"\n", 0, max(0, far_at - written)) + 1
                put(chunk[:cut])
                put(far)
                chunk = chunk[cut:]
                far_done = True
            if not chunk:
                break
            put(chunk)
        if one_line:
            f.write(b"\n")
    os.replace(tmp, path)
    return path


# --------------------------------------------------------------------------
# The editor in a pseudo-terminal
# --------------------------------------------------------------------------
class Editor:
    def __init__(self, binary, work, home, argv):
        env = {"HOME": home, "TERM": "xterm-256color", "LANG": "C.UTF-8",
               "PATH": "/usr/bin:/bin", "TMPDIR": home}
        self.out = b""
        self.last_output = self.started = time.monotonic()
        self.threads = {}                # thread id: its CPU ns when last seen
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(work)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
                os.execve(binary, [binary] + argv, env)
            finally:
                os._exit(127)

    def cpu_ns(self):
        """CPU time of all the editor's threads, in nanoseconds. A thread
        that has ended (the loader's helper) keeps the time it was last
        seen with: its time would otherwise drop out of the command that
        ran it and land on the quit, whose cost comes from wait4."""
        base = "/proc/%d/task" % self.pid
        for tid in os.listdir(base):
            try:
                with open("%s/%s/schedstat" % (base, tid)) as f:
                    self.threads[tid] = int(f.read().split()[0])
            except OSError:
                pass
        return sum(self.threads.values())

    def asleep(self):
        """Every thread sleeps (S), none waits on the disk (D) or runs."""
        base = "/proc/%d/task" % self.pid
        for tid in os.listdir(base):
            try:
                with open("%s/%s/stat" % (base, tid)) as f:
                    stat = f.read()
            except OSError:
                continue
            if stat[stat.rfind(")") + 2] != "S":
                return False
        return True

    def read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 1 << 16)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            data = b""
        if not data:
            raise EOFError
        self.out += data
        self.last_output = time.monotonic()
        return True

    def send(self, data):
        os.write(self.fd, data)

    def settle(self, limit=600.0):
        """Waits until the editor is idle: no output and no CPU for QUIET_S,
        every thread asleep. Returns the text printed meanwhile."""
        start = len(self.out)
        deadline = time.monotonic() + limit
        cpu = self.cpu_ns()
        quiet_since = time.monotonic()
        while time.monotonic() < deadline:
            got = self.read(0.01)
            now_cpu = self.cpu_ns()
            if got or now_cpu != cpu or not self.asleep():
                cpu = now_cpu
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since >= QUIET_S:
                return self.out[start:]
        raise TimeoutError("the editor did not go idle within %g s" % limit)

    def command(self, keys):
        """Sends keys, waits for idle; (CPU ms, progress shown, wall ms to
        the last output)."""
        before = self.cpu_ns()
        mark = len(self.out)
        sent = time.monotonic()
        self.send(keys)
        self.settle()
        text = strip(self.out[mark:])
        wall = max(0.0, self.last_output - sent) * 1e3
        return (self.cpu_ns() - before) / 1e6, bool(PROGRESS_RE.search(text)), wall

    def quit(self, keys):
        """Sends the quit keys; CPU ms from then to the exit (from wait4)."""
        before = self.cpu_ns()
        self.send(keys)
        deadline = time.monotonic() + 600
        try:
            while time.monotonic() < deadline:
                self.read(0.05)
        except EOFError:
            pass
        _, status, usage = os.wait4(self.pid, 0)
        total = (usage.ru_utime + usage.ru_stime) * 1e3
        return max(0.0, total - before / 1e6), status

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (OSError, ChildProcessError):
            pass
        os.close(self.fd)


ESCAPES = re.compile(rb"\x1b\[[\x20-\x3f]*[\x40-\x7e]|\x1b[\]P][^\x07\x1b]*(?:\x07|\x1b\\)"
                     rb"|\x1b[()][\x20-\x7e]|\x1b.|[\x00-\x1f]")


def strip(data):
    """The printed text of terminal output, escape sequences removed."""
    return ESCAPES.sub(b"", data).decode("utf-8", "replace")


# --------------------------------------------------------------------------
# The commands
# --------------------------------------------------------------------------
UP, DOWN, RIGHT, LEFT = b"\x1bOA", b"\x1bOB", b"\x1bOC", b"\x1bOD"
HOME_KEY, END_KEY = b"\x1bOH", b"\x1bOF"
PGUP, PGDN, DELETE = b"\x1b[5~", b"\x1b[6~", b"\x1b[3~"


def ctrl(letter):
    return bytes([ord(letter.upper()) - 64])


def mouse(code, row, col, press=True):
    return b"\x1b[<%d;%d;%d%s" % (code, col + 1, row + 1, b"M" if press else b"m")


# How a command is run and judged: REPEAT is sent --reps times (the median
# counts); ONCE and LONG once; LONG commands read or write the whole
# document or a folder, and may go over the budget if they show their
# progress once they have run 0.3 s.
REPEAT, ONCE, LONG = "repeat", "once", "long"
# (name, setup keys sent unmeasured first, measured keys, kind)
# In the order they run: moving at the top, a search far down, editing
# there, selections and copies, the mouse, the sidebar, and the save.
COMMANDS = [
    ("Ctrl+T, line numbers on", b"", ctrl("t"), ONCE),
    ("Ctrl+T, line numbers off", b"", ctrl("t"), ONCE),
    ("Down", b"", DOWN, REPEAT),
    ("Up", b"", UP, REPEAT),
    ("Right", b"", RIGHT, REPEAT),
    ("Left", b"", LEFT, REPEAT),
    ("End, first time on the line", b"", END_KEY, ONCE),
    ("End", b"", END_KEY, REPEAT),
    ("Home", b"", HOME_KEY, REPEAT),
    ("Page Down", b"", PGDN, REPEAT),
    ("Page Up", b"", PGUP, REPEAT),
    ("search, far hit", ctrl("f") + FAR_WORD.encode(), b"\r", LONG),
    ("search, the same text again", ctrl("f") + FAR_WORD.encode(), b"\r", LONG),
    ("search, no hit", ctrl("f") + MISSING_WORD.encode(), b"\r", LONG),
    ("Esc, search colouring ends", b"", b"\x1b", ONCE),
    ("a character typed", b"", b"x", REPEAT),
    ("Tab", b"", b"\t", REPEAT),
    ("Enter", b"", b"\r", REPEAT),
    ("Backspace", b"", b"\x7f", REPEAT),
    ("Delete", b"", DELETE, REPEAT),
    ("Ctrl+Z, undo", b"", ctrl("z"), REPEAT),
    ("Ctrl+V, paste reminder", b"", ctrl("v"), ONCE),
    ("Ctrl+K, selection starts", b"", ctrl("k"), ONCE),
    ("Down, selection grows", b"", DOWN, REPEAT),
    ("Ctrl+K, a few lines copied", b"", ctrl("k"), LONG),
    ("Ctrl+A, select all", b"", ctrl("a"), ONCE),
    ("Ctrl+K, everything copied", b"", ctrl("k"), LONG),
    ("left click", b"", mouse(0, 5, 10) + mouse(0, 5, 10, False), REPEAT),
    ("left drag", mouse(0, 3, 4), mouse(32, 6, 20), REPEAT),
    ("Esc, selection ends", mouse(0, 6, 20, False), b"\x1b", ONCE),
    ("wheel down", b"", mouse(65, 5, 10), REPEAT),
    ("wheel up", b"", mouse(64, 5, 10), REPEAT),
    ("right click, menu opens", b"", mouse(2, 4, 10) + mouse(2, 4, 10, False), ONCE),
    ("Down in the menu", b"", DOWN, ONCE),
    ("Esc, menu closes", b"", b"\x1b", ONCE),
    ("Ctrl+N, sidebar shown (first time)", b"", ctrl("n"), LONG),
    ("Down in the sidebar", b"", DOWN, REPEAT),
    ("Page Down in the sidebar", b"", PGDN, REPEAT),
    ("Ctrl+N, sidebar hidden", b"", ctrl("n"), ONCE),
    ("Ctrl+S, save", b"", ctrl("s"), LONG),
]
OPEN, QUIT = "open, first screen", "Ctrl+Q, quit"
NAMES = [OPEN] + [c[0] for c in COMMANDS] + [QUIT]
KINDS = dict([(OPEN, LONG), (QUIT, ONCE)] + [(c[0], c[3]) for c in COMMANDS])


def verdict(name, ms, progress, wall):
    """'' within the budget, 'p' over it with progress shown, '!' over it
    without. A LONG command may go over the budget without progress when
    it ended before progress was due: when its CPU time or its wall time
    to the last output stays under PROGRESS_MS (the CPU time of two
    threads can pass it within less wall time; on a busy machine the wall
    time passes it while the command waits for a core)."""
    if ms <= BUDGET_MS:
        return ""
    if progress:
        return "p"
    return "" if KINDS[name] == LONG and min(ms, wall) < PROGRESS_MS else "!"


def run_size(binary, sample, reps, log):
    """Runs every command once on a fresh copy of sample:
    {name: (CPU ms, progress shown)}."""
    base = tempfile.mkdtemp(prefix="zorva-command-bench-")
    work, home = os.path.join(base, "work"), os.path.join(base, "home")
    os.makedirs(work)
    os.makedirs(home)
    shutil.copyfile(sample, os.path.join(work, "sample.c"))
    results = {}

    def note(name, result):
        results[name] = result
        log("  %-38s %10.3f ms %s" % (name, result[0], verdict(name, *result)))

    ed = Editor(binary, work, home, ["sample.c"])
    try:
        ed.settle()
        if MARKER not in strip(ed.out):
            raise RuntimeError("the first screen does not show line 1")
        note(OPEN, (ed.cpu_ns() / 1e6, bool(PROGRESS_RE.search(strip(ed.out))),
                    (ed.last_output - ed.started) * 1e3))
        for name, setup, keys, kind in COMMANDS:
            if setup:
                ed.send(setup)
                ed.settle()
            runs = [ed.command(keys) for _ in range(reps if kind == REPEAT else 1)]
            note(name, (statistics.median(r[0] for r in runs), any(r[1] for r in runs),
                        statistics.median(r[2] for r in runs)))
        ms, status = ed.quit(ctrl("q") + ctrl("q"))
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            log("  quit: status %d" % status)
        note(QUIT, (ms, False, ms))
    finally:
        ed.kill()
        shutil.rmtree(base, ignore_errors=True)
    return results


def print_table(sizes, results, out):
    labels = [s[0] for s in sizes]
    ref = labels[0]
    w = out.write
    w("\nCPU ms per command (ratio to %s); p = over %g ms, progress shown; "
      "! = over %g ms without progress\n\n" % (ref, BUDGET_MS, BUDGET_MS))
    w("| command | " + " | ".join(labels) + " |\n")
    w("|---|" + "---|" * len(labels) + "\n")
    broken = []
    for name in NAMES:
        cells = []
        for label in labels:
            result = results.get(label, {}).get(name)
            if result is None:
                cells.append("-")
                continue
            ms = result[0]
            cell = "%.3g" % ms if ms < 1000 else "%.0f" % ms
            base = results.get(ref, {}).get(name, (None,))[0]
            if label != ref and base:
                ratio = ms / base
                cell += " (%.2g×)" % ratio if ratio < 100 else " (%.0f×)" % ratio
            mark = verdict(name, *result)
            if mark:
                cell += " " + mark
            if mark == "!":
                broken.append("%s at %s" % (name, label))
            cells.append(cell)
        w("| %s | %s |\n" % (name, " | ".join(cells)))
    w("\n%d over %g ms without progress%s\n" % (len(broken), BUDGET_MS,
                                               ": " + "; ".join(broken) if broken else ""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zorva", default="build/zorva", help="the editor (default: %(default)s)")
    ap.add_argument("--sizes", default="1m,100m,1g,100m-line",
                    help="comma list; the first is the reference (default: %(default)s)")
    ap.add_argument("--reps", type=int, default=5,
                    help="runs of each cheap command; the median counts (default: %(default)s)")
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or "/tmp", "zorva-command-bench")
    ap.add_argument("--cache-dir", default=cache, help="generated samples (default: %(default)s)")
    args = ap.parse_args()
    binary = os.path.abspath(args.zorva)
    if not os.access(binary, os.X_OK):
        ap.error("not an executable: %s" % binary)
    sizes = [parse_size(t) for t in args.sizes.split(",") if t.strip()]

    def log(msg):
        sys.stderr.write(msg + "\n")
        sys.stderr.flush()

    results = {}
    for label, nbytes, one_line in sizes:
        sample = sample_file(args.cache_dir, label, nbytes, one_line)
        log("%s: %s (%d bytes)" % (label, sample, os.path.getsize(sample)))
        results[label] = run_size(binary, sample, args.reps, log)
    print_table(sizes, results, sys.stdout)


if __name__ == "__main__":
    main()
