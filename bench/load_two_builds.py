#!/usr/bin/env python3
"""Two builds' bench_lua_load_bound, pair by pair with the order alternating.

    load_two_builds.py --first <build folder> --second <build folder> [--pairs 7]

Each pair runs the benchmark of both builds once (--quick); for each row the
restricted state's load time (its median of nine runs, processor time) of the second
is divided by that of the first. Prints, per row, the medians over the pairs of both
times and of the pair ratios, and the load average before and after.
"""
import argparse
import os
import re
import statistics
import subprocess

# A row: the text, its size, then the times: bare, all libraries, own in the restricted
# state, restricted; the ratio; what load gave.
ROW = re.compile(r"^(?P<text>\S.*?)\s{2,}(?P<bytes>\d+)\s+(?P<bare>[\d.]+)\s+(?P<all>[\d.]+)\s+"
                 r"(?P<own>[\d.]+)\s+(?P<restricted>[\d.]+)\s+[\d.]+\s+")


def run(build):
    binary = os.path.join(build, "bench", "bench_lua_load_bound")
    output = subprocess.run([binary, "--quick"], check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in output.splitlines():
        match = ROW.match(line)
        if match:
            rows[match.group("text")] = float(match.group("restricted"))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--first", required=True, help="the reference build folder")
    parser.add_argument("--second", required=True, help="the build folder measured against it")
    parser.add_argument("--pairs", type=int, default=7)
    args = parser.parse_args()
    load_before = os.getloadavg()
    first, second = {}, {}
    for pair in range(args.pairs):
        order = [(args.first, first), (args.second, second)]
        if pair % 2:
            order.reverse()
        for build, times in order:
            for text, seconds in run(build).items():
                times.setdefault(text, []).append(seconds)
    load_after = os.getloadavg()
    print("load average %.2f before, %.2f after; %d pairs, order alternating" % (load_before[0], load_after[0], args.pairs))
    print("%-50s %12s %12s %8s" % ("text", "first s", "second s", "ratio"))
    for text, old in first.items():
        new = second.get(text)
        if not new or len(new) != len(old):
            continue
        ratios = [n / o for o, n in zip(old, new) if o > 0]
        ratio = "%8.3f" % statistics.median(ratios) if ratios else "       -"
        print("%-50s %12.4f %12.4f %s" % (text[:50], statistics.median(old), statistics.median(new), ratio))


if __name__ == "__main__":
    main()
