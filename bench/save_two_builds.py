#!/usr/bin/env python3
"""The changed save of a grown level by two builds of vela, side by side.

Each build saves a project of its own (bench_user_waits grow N, one unchanged save, then
--age changed saves, so that every block file has its numbered backups), then both save
every block changed in turn, pair by pair (the order within a pair alternates). Prints
each side's median of the time the save prints ("ms"), the median of the per-pair ratios
second/first, the same for the process's processor time (user and system, less moved by
the load of other processes than the wall time), and the load average.

  python3 bench/save_two_builds.py --first ../base/build --second build \\
      --size 1000 --pairs 21 --folder /dev/shm/mine
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--first", required=True, help="build folder of the reference")
    parser.add_argument("--second", required=True, help="build folder measured against it")
    parser.add_argument("--size", type=int, default=1000)
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--age", type=int, default=10)
    parser.add_argument("--folder", help="where the projects go (a tmpfs keeps the disk out)")
    args = parser.parse_args()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    work = tempfile.mkdtemp(prefix="two-builds-", dir=args.folder)

    def run(argv):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        out = subprocess.run(argv, env=env, check=True, capture_output=True, text=True).stdout
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
        return next(float(line.split()[1]) for line in out.splitlines() if line.startswith("ms ")), cpu

    sides = {}
    try:
        for name, build in (("first", args.first), ("second", args.second)):
            bench = os.path.join(os.path.abspath(build), "bench", "bench_user_waits")
            folder = os.path.join(work, name)
            subprocess.run([bench, "grow", folder, str(args.size)], env=env, check=True, capture_output=True)
            run([bench, "save", folder, "unchanged"])
            for age in range(args.age):
                run([bench, "save", folder, "changed", str(1000 + age)])
            sides[name] = (bench, folder, [], [])
        print("load average before: %s" % open("/proc/loadavg").read().strip())
        for i in range(args.pairs):
            for name in (("first", "second") if i % 2 == 0 else ("second", "first")):
                bench, folder, times, cpus = sides[name]
                ms, cpu = run([bench, "save", folder, "changed", str(i + 1)])
                times.append(ms)
                cpus.append(cpu)
        for name, (bench, _, times, cpus) in sides.items():
            print("%-6s %s: save %.1f ms, process processor time %.1f ms (medians of %d)"
                  % (name, bench, statistics.median(times), statistics.median(cpus), len(times)))
        first, second = sides["first"], sides["second"]
        print("second/first per pair, medians: save %.3f, processor time %.3f"
              % (statistics.median(b / a for a, b in zip(first[2], second[2])),
                 statistics.median(b / a for a, b in zip(first[3], second[3]))))
        print("load average after: %s" % open("/proc/loadavg").read().strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
