#!/usr/bin/env python3
"""Paired timing: every round runs each command once, in an order that
turns from round to round, so that a slow moment of the machine falls on
all of them alike; each command's time is then divided by its reference's
time in the same round, and the median of those ratios is reported.

paired.py OUT.json RUNS PLAN.json

PLAN.json is a list of {"name", "command", "prepare", "reference"}: the
command and its prepare step are shell text, run in the current directory;
"reference" names the command its rounds are divided by (itself for a
reference). Optional: "also", names (blank-separated) of more commands to
divide its rounds by, each on its own; "best_of", names whose fastest in
each round it is divided by. One warm-up round comes first and is not counted. The result
holds, per command, the seconds of every round, the median, the median of
the paired ratios and their spread. (Peak memory is measured by the
sweep under /usr/bin/time: a child of this process would report the
Python interpreter's own peak, which carries over a fork.)
"""
import json
import statistics
import subprocess
import sys
import time


def timed_run(command):
    """Wall seconds of one run of a shell command."""
    start = time.perf_counter()
    status = subprocess.run(["/bin/sh", "-c", command]).returncode
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"paired.py: exit status {status}: {command}")
    return seconds


def paired(mine, theirs):
    """The median of the rounds' ratios, with the smallest and largest."""
    ratios = [a / b for a, b in zip(mine, theirs)]
    return {"ratio": statistics.median(ratios), "ratio_min": min(ratios), "ratio_max": max(ratios)}


def main():
    out, runs, plan_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(plan_path) as f:
        plan = json.load(f)
    names = [c["name"] for c in plan]
    seconds = {name: [] for name in names}
    for round_number in range(runs + 1):
        turn = round_number % len(plan)
        for c in plan[turn:] + plan[:turn]:
            if c.get("prepare"):
                subprocess.run(["/bin/sh", "-c", c["prepare"]], check=True)
            took = timed_run(c["command"])
            if round_number == 0:
                continue
            seconds[c["name"]].append(took)
        if round_number > 0:
            print(f"  round {round_number}/{runs}: " +
                  ", ".join(f"{n} {seconds[n][-1]:.3f}" for n in names), flush=True)
    result = {}
    for c in plan:
        mine, theirs = seconds[c["name"]], seconds[c["reference"]]
        ratios = [a / b for a, b in zip(mine, theirs)]
        result[c["name"]] = {
            "command": c["command"],
            "reference": c["reference"],
            "seconds": mine,
            "median": statistics.median(mine),
            "ratio": statistics.median(ratios),
            "ratio_min": min(ratios),
            "ratio_max": max(ratios),
        }
        also = c.get("also", "").split()
        if also:
            result[c["name"]]["also"] = {other: paired(mine, seconds[other]) for other in also}
        best_of = c.get("best_of", "").split()
        if best_of:
            fastest = [min(times) for times in zip(*(seconds[n] for n in best_of))]
            result[c["name"]]["best_of"] = dict(paired(mine, fastest), names=best_of)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
