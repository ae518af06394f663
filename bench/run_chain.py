#!/usr/bin/env python3
"""The whole program on a chain of N generic gain blocks, against the same chain by hand.

For each N (default 10, 100, 1,000 and 10,000) a project is made on disk whose top level
holds N generic blocks from library/Math/Gain (stored as the sample's blocks are: class,
library path, pins, parameter and source), block i fed by block i-1. Then, interleaved,
in pairs (default five), with the median of each figure:

  open      vela -Project P -TerminateAtStop (the project is read, nothing runs), minus
            the same for an empty project; peak memory minus the empty project's, per block
  start     vela -Project P -Start -TerminateAtStop with one step, minus the open
  run loop  the same with M steps, minus the one-step run, per block and step
  (a)       the hand-written chain over the same module files (those of ".run") in
            plain lua5.3, M steps minus one step, per block and step
  (b)       the same hand-written chain in a small host on the same liblua5.3 with an
            empty C hook on call, return and line events (bench/ChainHookHost.c)
  (c)       the program's own generated "startup.lua" of those runs in the same host,
            with do-nothing stand-ins for the libraries it requires: what the generated
            text costs by itself, without the program's hook and libraries

M is chosen so that a run makes about --block-steps block steps. The load average is
printed before and after: figures taken on a busy machine say so.

Usage: bench/run_chain.py [--build build] [--sizes 10,100,1000,10000] [--pairs 5]
                          [--block-steps 4000000] [--folder DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEP = 0.25  # exact in binary, so M steps end exactly at the end time

SETTINGS = """
simulationsettings = {{
  stepRateS = {step},
  startTimeS = 0,
  endTimeS = {end},
  watchdogTimeS = 0,
  flags = 0,
  startScriptSource = '',
  modules = {{
  }},
  hidenames = {{
  }},
  remote = {{
    enabled = false,
    clearConsolBeforeUpload = true,
    target = '',
    parameters = '',
  }},
  security = {{
    localSimulation = 1487,
    targetSimulation = 65535,
    mainLuaThread = 1487,
  }},
  usersettings = {{
    source = '',
    parameter = '',
  }},
}}
"""

BLOCK = """
blockGeneric = {{
  libraryPath = 'Math/Gain',
  uuid = '{uuid}',
  disabled = false,
  rateDivider = 0,
  inputPins = {{
    flags = 0,
    [1] = {{
      uuid = '{inUuid}',
      name = 'in',
      typeRestains = 8,
      appearance = {{
      }},
      signals = {{
        {input},
      }},
    }},
  }},
  outputPins = {{
    flags = 0,
    [1] = {{
      uuid = '{outUuid}',
      name = 'out',
      typeRestains = 8,
      appearance = {{
      }},
      signals = {{
        [1] = '{output}',
      }},
    }},
  }},
  parameter = [[
  k = 1.0,]],
  source = [=[
{source}]=],
}}
"""

GENERATED = """package.path = {run!r} .. '/?.lua;' .. package.path
local nothing = function() end
for _, name in ipairs({{'sys', 'korva', 'token', 'chartShow', 'tableShow', 'report', 'parallel'}}) do
  package.preload[name] = function() return setmetatable({{}}, {{__index = function() return nothing end}}) end
end
dofile({startup!r})
"""

HAND = """package.path = {run!r} .. '/?.lua;' .. package.path
local m = {{}}
for i = 1, {n} do m[i] = require(string.format('g%05d', i)) end
for i = 1, #m do m[i].start() end
for s = 1, {steps} do
  local x = 1
  for i = 1, #m do x = m[i].step(x) end
end
for i = #m, 1, -1 do m[i].stop() end
"""


def block_name(i):
    return "g%05d" % i


def make_project(folder, n, source):
    os.makedirs(folder, exist_ok=True)
    set_steps(folder, 1)
    for i in range(1, n + 1):
        text = BLOCK.format(uuid=uuid.uuid4(), inUuid=uuid.uuid4(), outUuid=uuid.uuid4(),
                            input="[1] = 's%d'" % (i - 1) if i > 1 else "[3] = '1'",
                            output="s%d" % i, source=source)
        with open(os.path.join(folder, "Gain--" + block_name(i)), "w") as f:
            f.write(text.replace("\n", "\r\n"))


def set_steps(folder, steps):
    with open(os.path.join(folder, "Project.vela"), "w") as f:
        f.write(SETTINGS.format(step=STEP, end=steps * STEP).replace("\n", "\r\n"))


def peak(argv, env=None, expect=(0,)):
    """Peak resident KiB of one process, as GNU time reports it. The process is started by
    time, which is small: a process started straight from this one by vfork or fork
    counts this interpreter's own peak as its own (the kernel keeps the larger of the
    memory before and after exec), which hides a smaller program's peak."""
    with tempfile.NamedTemporaryFile("r", suffix=".peak") as report:
        process = subprocess.run(["/usr/bin/time", "-f", "%x %M", "-o", report.name] + argv, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        words = report.read().split()
    if len(words) < 2 or int(words[-2]) not in expect:
        sys.exit("%s ended with %s:\n%s" % (" ".join(argv), words, process.stderr.decode(errors="replace")[-2000:]))
    return int(words[-1])


def timed(argv, env=None, expect=(0,)):
    """Wall seconds and peak resident KiB of one process (the peak is only that process's
    where this interpreter's own is smaller: see peak)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if code not in expect:
        sys.exit("%s ended with %d:\n%s" % (" ".join(argv), code, errors[-2000:]))
    return seconds, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default="10,100,1000,10000")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--block-steps", type=float, default=4e6)
    parser.add_argument("--folder", help="where the projects go (default: a new folder in the build folder, on disk)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    built = os.path.join(os.path.abspath(args.build), "bin", "vela")
    if not os.path.exists(built):
        sys.exit("no program at %s: build it first (cmake --build build --target vela vela_data)" % built)
    work = tempfile.mkdtemp(prefix="chain-", dir=args.folder or os.path.abspath(args.build))
    try:
        # A private copy of the program (its settings file is written beside it) and a
        # private home.
        prog = os.path.join(work, "prog")
        os.makedirs(prog)
        shutil.copy2(built, prog)
        for folder in ("Resources", "Library"):
            if os.path.exists(os.path.join(os.path.dirname(built), folder)):
                os.symlink(os.path.join(os.path.dirname(built), folder), os.path.join(prog, folder))
        vela = os.path.join(prog, "vela")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config",
                   QT_QPA_PLATFORM="offscreen")
        host = os.path.join(work, "ChainHookHost")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "lua5.3"], check=True, capture_output=True,
                               text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", host, os.path.join(ROOT, "bench", "ChainHookHost.c")] + flags, check=True)
        with open(os.path.join(ROOT, "library", "Math", "Gain")) as f:
            source = f.read()

        print("load average before: %.2f %.2f %.2f" % os.getloadavg())
        print("program %s, projects in %s, %d pairs, medians" % (built, work, args.pairs))
        empty = os.path.join(work, "empty")
        make_project(empty, 0, source)
        rows = []
        for n in sizes:
            project = os.path.join(work, "chain%d" % n)
            make_project(project, n, source)
            steps = max(10, int(round(args.block_steps / n)))
            hand_m = os.path.join(work, "hand%d_m.lua" % n)
            hand_1 = os.path.join(work, "hand%d_1.lua" % n)
            run = os.path.join(project, ".run")
            for path, count in ((hand_m, steps), (hand_1, 1)):
                with open(path, "w") as f:
                    f.write(HAND.format(run=run, n=n, steps=count))
            gen_m = os.path.join(work, "generated%d_m.lua" % n)
            gen_1 = os.path.join(work, "generated%d_1.lua" % n)
            for path, startup in ((gen_m, "startup_m.lua"), (gen_1, "startup_1.lua")):
                with open(path, "w") as f:
                    f.write(GENERATED.format(run=run, startup=os.path.join(work, "%d_%s" % (n, startup))))
            figures = {k: [] for k in ("open", "kib", "start", "vela", "lua", "host", "gen", "ra", "rb", "rc")}
            # One run first, so that the modules of ".run" exist for the references.
            set_steps(project, 1)
            timed([vela, "-Project", project, "-Start", "-TerminateAtStop"], env)
            for pair in range(args.pairs):
                t_empty, rss_empty = timed([vela, "-Project", empty, "-TerminateAtStop"], env, (0, 1))
                t_open, rss_open = timed([vela, "-Project", project, "-TerminateAtStop"], env, (0, 1))
                set_steps(project, 1)
                t_one, _ = timed([vela, "-Project", project, "-Start", "-TerminateAtStop"], env)
                shutil.copy(os.path.join(run, "startup.lua"), os.path.join(work, "%d_startup_1.lua" % n))
                set_steps(project, steps)
                t_many, _ = timed([vela, "-Project", project, "-Start", "-TerminateAtStop"], env)
                shutil.copy(os.path.join(run, "startup.lua"), os.path.join(work, "%d_startup_m.lua" % n))
                # The run rewrote the modules; the references read the same files.
                order = [("lua", "lua5.3", hand_m, hand_1), ("host", host, hand_m, hand_1), ("gen", host, gen_m, gen_1)]
                order = order[pair % 3:] + order[:pair % 3]
                ref = {}
                for key, interpreter, script_m, script_1 in order:
                    t_m, _ = timed([interpreter, script_m])
                    t_1, _ = timed([interpreter, script_1])
                    ref[key] = (t_m - t_1) / (n * (steps - 1)) * 1e9
                per = (t_many - t_one) / (n * (steps - 1)) * 1e9
                figures["open"].append(t_open - t_empty)
                figures["kib"].append((rss_open - rss_empty) / n)
                figures["start"].append(t_one - t_open)
                figures["vela"].append(per)
                figures["lua"].append(ref["lua"])
                figures["host"].append(ref["host"])
                figures["gen"].append(ref["gen"])
                figures["rc"].append(per / ref["gen"])
                figures["ra"].append(per / ref["lua"])
                figures["rb"].append(per / ref["host"])
            med = {k: statistics.median(v) for k, v in figures.items()}
            rows.append((n, steps, med))
            print("N=%-6d M=%-7d open %.3f s, %.1f KiB/block; one-step start %.3f s; run loop %.0f ns/block-step, "
                  "(a) lua5.3 %.0f, (b) hooked host %.0f, (c) generated text in the hooked host %.0f; "
                  "ratio to (a) %.2f, to (b) %.2f, to (c) %.2f" %
                  (n, steps, med["open"], med["kib"], med["start"], med["vela"], med["lua"], med["host"], med["gen"],
                   med["ra"], med["rb"], med["rc"]), flush=True)
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
