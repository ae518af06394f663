#!/usr/bin/env python3
"""Where a user waits: the whole program's figures beside simple references, in one run.

Each row runs its program side and its reference in pairs (the order within a pair
alternates), default nine pairs, and prints the medians and their ratio. Nine, not five:
on a virtual machine the rows that end in the disk's flush and the rows at load scatter so
much from pair to pair that a median of five moved by up to a third between runs of one
program:

  save, nothing changed   bench_user_waits save P unchanged (a copy of the sample project
                          grown to N generic blocks in its sub-system level, opened in the
                          main window, then Ctrl+S timed in the process until the backup
                          thread is done; the files last written more than three seconds
                          before, as in a project opened to work on) against opening,
                          reading and closing every file of the project and comparing it
                          (memcmp) with a copy in memory
  save, every block       the same after every block of the level changed (each block file
                          has its ten numbered backups from --age earlier saves), against a
                          plain careful save on one thread: every new file written, one
                          sync, then each file's backups rotated (oldest removed, the others
                          moved up from the top down, the old file linked as ".~001") and
                          the new file renamed into place, the folders synced
  start                   vela -TerminateAtStop (starts, shows its window, ends), wall time
                          of the process, against a minimal Qt widget program that ends
                          after its first paint; both on an X server of their own (Xvfb,
                          the xcb platform), offscreen with a note when Xvfb is missing
  repaint                 two rows on the sub-system window of the level of 1,000 blocks,
                          shown (on Xvfb when there is one): "refresh tick", its 500 ms
                          step with nothing changed, and "scroll", one wheel step; each
                          until its paint is done (median of 40 in a process), against a
                          plain widget of the diagram's size whose paint event draws the
                          same rectangles, lines and names with QPainter (bench_refresh_tick,
                          bench_refresh_tick_reference)
  open (at load)          vela -Project P -TerminateAtStop on a project of N generic blocks
                          (bench/run_chain.py's chain) minus the same on an empty project,
                          against lua5.3 running dofile on each block file and running each
                          block's script once
  memory                  peak resident memory of that open minus the empty project's, per
                          block, against lua5.3 holding every block file's table and every
                          block's script (run once in an environment of its own) in one state,
                          minus lua5.3 running nothing
  receivers               each receiver with its window open (status codes and their
                          window, CAN frames and the monitor, syslog lines to the console;
                          bench_receivers) against a plain C loop receiving and parsing the
                          same (bench_receivers_loop), at 10,000 and 50,000 datagrams/s for
                          2 s from a paced sender on loopback: datagrams lost by each (vela's
                          as counted by the receiver and as measured) and processor time
                          per datagram

The load average is printed before and after the run and before -> after on every row.
With --busy the rows marked "at load" run a second time while every core this process may
use is kept busy by a spinning process of its own (one per core, niceness unchanged,
started before those rows and stopped after them). Run it on all cores and on two:
  python3 bench/user_waits.py --busy
  taskset -c 0,1 python3 bench/user_waits.py --busy
The changed-save rows end in one sync of the file system that holds --folder, on both
sides: where other processes write to that file system, the sync writes their data too and
the row measures them. Give a folder on a file system of its own, e.g. as root
  truncate -s 8G /tmp/save.img && mkfs.ext4 -q -N 600000 /tmp/save.img
  mkdir -p /tmp/save && mount -o loop /tmp/save.img /tmp/save
  python3 bench/user_waits.py --rows save --folder /tmp/save
Options: [--build build] [--pairs 9] [--save-sizes 1000,10000] [--open-size 10000]
         [--rows save,start,repaint,open,memory,receivers] [--age 10] [--folder DIR] [--busy]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_chain  # noqa: E402  (the chain project and the process timer)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DOFILE = """local files = {{}}
for line in io.lines({list!r}) do files[#files + 1] = line end
local ran = 0
for _, file in ipairs(files) do
  blockGeneric = nil
  dofile(file)
  local block = blockGeneric
  if block and block.source then
    local chunk = load(block.source, file, 't', setmetatable({{}}, {{__index = _G}}))
    if chunk and pcall(chunk) then ran = ran + 1 end
  end
end
"""

# The memory reference: every block file's table and every script's environment held.
HOLD = """local files = {{}}
for line in io.lines({list!r}) do files[#files + 1] = line end
local held = {{}}
for _, file in ipairs(files) do
  blockGeneric = nil
  dofile(file)
  local block = blockGeneric
  if block and block.source then
    local env = setmetatable({{}}, {{__index = _G}})
    local chunk = load(block.source, file, 't', env)
    if chunk then pcall(chunk) end
    held[#held + 1] = {{block, env}}
  end
end
"""


def in_process(argv, env):
    """The milliseconds a program prints as "ms <value>"."""
    out = subprocess.run(argv, env=env, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("ms "):
            return float(line.split()[1])
    sys.exit("%s printed no time:\n%s" % (" ".join(argv), out[-2000:]))


class XServer:
    """One Xvfb for the rows that show windows: env() is the environment that reaches it,
    or the offscreen one (with a printed note) when there is no Xvfb."""

    def __init__(self):
        self.process = None
        self.display = None

    def env(self, base):
        if self.display is None and self.process is None:
            self.start()
        if self.display is None:
            return dict(base, QT_QPA_PLATFORM="offscreen")
        env = dict(base, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        return env

    def start(self):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            print("note: Xvfb is missing; the start row runs on the offscreen platform", flush=True)
            self.process = False
            return
        for n in range(90, 190):
            if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            process = subprocess.Popen([xvfb, ":%d" % n, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Ready once its socket accepts a connection.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                if self.accepts("/tmp/.X11-unix/X%d" % n):
                    self.process, self.display = process, ":%d" % n
                    return
                time.sleep(0.05)
            process.kill()
            process.wait()
        print("note: no Xvfb could be started; the start row runs on the offscreen platform", flush=True)
        self.process = False

    @staticmethod
    def accepts(path):
        import socket
        if not os.path.exists(path):
            return False
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(path)
                return True
            except OSError:
                return False

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


LOAD_BEFORE = None  # the load average when the last pairs began


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


class Busy:
    """Every core this process may use kept busy while it lives: one spinning process per
    core, at the niceness this process has."""

    def __init__(self):
        self.spinners = []

    def __enter__(self):
        for _ in sorted(os.sched_getaffinity(0)):
            self.spinners.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        # Until the load average shows them (it follows within about half a minute).
        deadline = time.monotonic() + 30
        while os.getloadavg()[0] < len(self.spinners) * 0.8 and time.monotonic() < deadline:
            time.sleep(1)
        print("busy: %d spinning processes; load average %s" % (len(self.spinners), load_average()), flush=True)
        return self

    def __exit__(self, *exc):
        for spinner in self.spinners:
            spinner.terminate()
        for spinner in self.spinners:
            spinner.wait()
        self.spinners = []
        print("busy: stopped; load average %s" % load_average(), flush=True)


def pairs(count, program, reference):
    """Medians of program and reference over count interleaved pairs."""
    global LOAD_BEFORE
    LOAD_BEFORE = load_average()
    mine, theirs = [], []
    for i in range(count):
        if i % 2 == 0:
            mine.append(program(i))
            theirs.append(reference(i))
        else:
            theirs.append(reference(i))
            mine.append(program(i))
    return statistics.median(mine), statistics.median(theirs)


def row(name, medians, unit="ms"):
    program, reference = medians
    print("%-38s %10.1f %-5s %10.1f %-5s %7.2f   load %s -> %s" %
          (name, program, unit, reference, unit, program / reference, LOAD_BEFORE, load_average()), flush=True)


def receive_once(program, sender, kind, rate, seconds, env):
    """One run of a receiving program: a warm-up datagram, then rate * seconds datagrams
    from the paced sender; what reached the window, what was counted, processor time."""
    process = subprocess.Popen(program + [kind], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, env=env)
    try:
        port = process.stdout.readline().split()[1]
        subprocess.run([sender, port, kind, "1", "1000"], check=True, capture_output=True)
        process.stdin.write("mark\n")
        process.stdin.flush()
        if process.stdout.readline().strip() != "marked":
            sys.exit("%s did not take the warm-up datagram" % program[0])
        out = subprocess.run([sender, port, kind, str(int(rate * seconds)), str(rate)], check=True,
                             capture_output=True, text=True).stdout
        sent = int(out.split()[1])
        time.sleep(0.5)  # what is queued is handled
        process.stdin.write("report\n")
        process.stdin.flush()
        words = process.stdout.readline().split()
        values = dict(zip(words[0::2], (int(w) for w in words[1::2])))
        process.wait(10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    handled = values["handled"]
    return {"sent": sent, "lost": sent - handled, "counted": values["dropped"],
            "cpu": values["cpu_us"] / max(handled, 1)}


def receivers_row(build, count, env, seconds=2):
    """The receivers row: per receiver and rate, interleaved pairs of vela's side and the
    plain loop, medians."""
    bench = os.path.join(build, "bench")
    vela = [os.path.join(bench, "bench_receivers")]
    loop = [os.path.join(bench, "bench_receivers_loop")]
    sender = os.path.join(bench, "bench_receivers_sender")
    for path in (vela[0], loop[0], sender):
        if not os.path.exists(path):
            sys.exit("missing %s: build bench_receivers bench_receivers_loop bench_receivers_sender" % path)
    print("%-22s %8s %22s %9s %12s %12s %7s" % ("receiver, datagrams/s", "sent", "vela lost % (counted)",
                                                 "loop lost%", "vela us/dg", "loop us/dg", "ratio"), flush=True)
    for kind, name in (("status", "status codes"), ("can", "CAN frames"), ("syslog", "syslog lines")):
        for rate in (10000, 50000):
            mine, theirs = [], []
            for i in range(count):
                runs = [(mine, vela), (theirs, loop)]
                for into, program in (runs if i % 2 == 0 else runs[::-1]):
                    into.append(receive_once(program, sender, kind, rate, seconds, env))
            med = lambda runs, key: statistics.median(r[key] for r in runs)
            matched = all(r["lost"] == r["counted"] for r in mine)
            sent = med(mine + theirs, "sent")
            print("%-22s %8d %8.2f%% (%6.2f%%) %s %8.2f%% %12.3f %12.3f %7.2f" % (
                "%s, %d" % (name, rate), sent, 100.0 * med(mine, "lost") / sent, 100.0 * med(mine, "counted") / sent,
                "=" if matched else "!", 100.0 * med(theirs, "lost") / sent, med(mine, "cpu"), med(theirs, "cpu"),
                med(mine, "cpu") / med(theirs, "cpu")), flush=True)
            if not matched:
                print("  counted != measured: %s" % [(r["counted"], r["lost"]) for r in mine], flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--save-sizes", default="1000,10000")
    parser.add_argument("--open-size", type=int, default=10000)
    parser.add_argument("--rows", default="save,start,repaint,open,memory,receivers")
    parser.add_argument("--age", type=int, default=10, help="changed saves before the changed-save row")
    parser.add_argument("--folder", help="where the projects go (default: a new folder in the build folder)")
    parser.add_argument("--busy", action="store_true", help="run the rows at load a second time with every core busy")
    args = parser.parse_args()
    rows = set(args.rows.split(","))
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bench", "bench_user_waits")
    reference = os.path.join(build, "bench", "bench_user_waits_reference")
    built = os.path.join(build, "bin", "vela")
    for path in (bench, reference, built) if rows - {"receivers"} else ():
        if not os.path.exists(path):
            sys.exit("missing %s: build it first (cmake --build build --target vela vela_data bench_user_waits "
                     "bench_user_waits_reference)" % path)
    work = tempfile.mkdtemp(prefix="waits-", dir=args.folder or build)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    xserver = XServer()
    try:
        print("load average before: %s" % load_average())
        print("cores: %s; %d pairs, medians" % (sorted(os.sched_getaffinity(0)), args.pairs))
        print("%-38s %16s %16s %7s" % ("workload", "vela", "reference", "ratio"), flush=True)

        if "save" in rows or "repaint" in rows:
            grown = {}
            sizes = [int(s) for s in args.save_sizes.split(",")] if "save" in rows else []
            for n in sorted(set(sizes + ([1000] if "repaint" in rows else []))):
                folder = os.path.join(work, "grown%d" % n)
                subprocess.run([bench, "grow", folder, str(n)], env=env, check=True, capture_output=True)
                grown[n] = folder
            for n in sizes:
                folder = grown[n]
                # One save before: the files hold what a save writes. Then the project
                # rests as one opened to work on does: files written less than three
                # seconds ago are read again by a save, since a change within that time
                # may not show in their times.
                in_process([bench, "save", folder, "unchanged"], env)
                time.sleep(3.2)
                row("save all, nothing changed, %d" % n,
                    pairs(args.pairs, lambda i: in_process([bench, "save", folder, "unchanged"], env),
                          lambda i: in_process([reference, "readcmp", folder], env)))
                # Saved changed often enough before that every block file has its full set
                # of numbered backups, as after a while of work.
                for age in range(args.age):
                    in_process([bench, "save", folder, "changed", str(1000 + age)], env)
                copy = os.path.join(work, "copy%d" % n)
                # The files a save writes with their backups; hidden files left out, the
                # hidden level folders kept.
                shutil.copytree(folder, copy, ignore=lambda at, names: [
                    name for name in names if name.startswith(".") and not os.path.isdir(os.path.join(at, name))])
                row("save all, every block changed, %d" % n,
                    pairs(args.pairs, lambda i: in_process([bench, "save", folder, "changed", str(i + 1)], env),
                          lambda i: in_process([reference, "writesync", copy, str(i + 1)], env)))
            if "repaint" in rows:
                tick = os.path.join(build, "bench", "bench_refresh_tick")
                plain = tick + "_reference"
                for path in (tick, plain):
                    if not os.path.exists(path):
                        sys.exit("missing %s: build it first (bench_refresh_tick bench_refresh_tick_reference)" % path)
                xenv = xserver.env(env)
                shown = "Xvfb" if xenv.get("QT_QPA_PLATFORM") == "xcb" else "offscreen"
                # The reference paints a widget of the diagram's size.
                out = subprocess.run([tick, "tick", grown[1000], "1"], env=xenv, check=True,
                                     capture_output=True, text=True).stdout
                size = next(line.split()[1:3] for line in out.splitlines() if line.startswith("size "))
                for mode, name in (("tick", "refresh tick"), ("scroll", "scroll")):
                    row("%s, 1000 blocks (%s)" % (name, shown),
                        pairs(args.pairs, lambda i: in_process([tick, mode, grown[1000], "40"], xenv),
                              lambda i: in_process([plain, mode, "1000"] + size + ["40"], xenv)))

        if "start" in rows or "open" in rows or "memory" in rows:
            prog = os.path.join(work, "prog")
            os.makedirs(prog)
            shutil.copy2(built, prog)
            for folder in ("Resources", "Library"):
                if os.path.exists(os.path.join(os.path.dirname(built), folder)):
                    os.symlink(os.path.join(os.path.dirname(built), folder), os.path.join(prog, folder))
            vela = os.path.join(prog, "vela")
            home = os.path.join(work, "home")
            os.makedirs(home)
            venv = dict(env, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config")
            if "start" in rows:
                xvenv, xenv = xserver.env(venv), xserver.env(env)
                shown = "Xvfb" if xvenv.get("QT_QPA_PLATFORM") == "xcb" else "offscreen"
                row("main window, start to shown (%s)" % shown,
                    pairs(args.pairs, lambda i: 1000 * run_chain.timed([vela, "-TerminateAtStop"], xvenv, expect=(0, 1))[0],
                          lambda i: 1000 * run_chain.timed([reference, "widget"], xenv)[0]))
            if "open" in rows or "memory" in rows:
                n = args.open_size
                with open(os.path.join(ROOT, "library", "Math", "Gain")) as f:
                    source = f.read()
                empty = os.path.join(work, "empty")
                run_chain.make_project(empty, 0, source)
                chain = os.path.join(work, "chain%d" % n)
                run_chain.make_project(chain, n, source)
                listing = os.path.join(work, "files.txt")
                with open(listing, "w") as f:
                    for i in range(1, n + 1):
                        f.write(os.path.join(chain, "Gain--" + run_chain.block_name(i)) + "\n")
                script = os.path.join(work, "dofile.lua")
                with open(script, "w") as f:
                    f.write(DOFILE.format(list=listing))
                hold = os.path.join(work, "hold.lua")
                with open(hold, "w") as f:
                    f.write(HOLD.format(list=listing))
                lua_empty = os.path.join(work, "nothing.lua")
                open(lua_empty, "w").close()

                def program(i):
                    opened = run_chain.timed([vela, "-Project", chain, "-TerminateAtStop"], venv, (0, 1))[0]
                    bare = run_chain.timed([vela, "-Project", empty, "-TerminateAtStop"], venv, (0, 1))[0]
                    return 1000 * (opened - bare)

                def dofile(i):
                    return 1000 * (run_chain.timed(["lua5.3", script])[0] - run_chain.timed(["lua5.3", lua_empty])[0])

                def memory(i):
                    opened = run_chain.peak([vela, "-Project", chain, "-TerminateAtStop"], venv, (0, 1))
                    bare = run_chain.peak([vela, "-Project", empty, "-TerminateAtStop"], venv, (0, 1))
                    return (opened - bare) / n

                def held(i):
                    return (run_chain.peak(["lua5.3", hold]) - run_chain.peak(["lua5.3", lua_empty])) / n

                if "open" in rows:
                    row("open, %d generic blocks, quiet" % n, pairs(args.pairs, program, dofile))
                if "memory" in rows:
                    row("memory, %d generic blocks" % n, pairs(args.pairs, memory, held), "KiB/b")
                if "open" in rows and args.busy:
                    with Busy():
                        row("open, %d generic blocks, busy" % n, pairs(args.pairs, program, dofile))
        if "receivers" in rows:
            receivers_row(build, args.pairs, env)
        print("load average after: %s" % load_average())
    finally:
        xserver.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
