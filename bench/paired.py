#!/usr/bin/env python3
"""Paired timing: every round runs each command once, in an order that
turns by one from round to round and runs backwards every other round, so
that a slow moment of the machine falls on all of them alike and no command
always follows the same one; each command's time is then divided by its
reference's time in the same round, and the median of those ratios is
reported.

paired.py OUT.json RUNS PLAN.json

PLAN.json is a list of {"name", "command", "prepare", "reference"}: the
command and its prepare step are shell text, run in the current directory;
"reference" names the command its rounds are divided by (itself for a
reference). The prepare step runs before each timing, untimed: it puts the
machine in the state every command starts from. Optional: "also", names
(blank-separated) of more commands to divide its rounds by, each on its
own; "best_of", names whose fastest in each round it is divided by;
"cached", files (blank-separated) whose bytes in the page cache are counted
(fincore) after the prepare step and after the command; "cpu_against", the
name of a command whose processor time in each round its own is divided by;
"seconds_file", a file in which the command leaves its own measure of its
time, taken instead of the wall clock's (fio: the half second it takes to
start is not the disk's).
One warm-up round comes first and is not counted. The result holds, per
command, the seconds of every round, the median, the median of the paired
ratios and their spread; the processor time (user and system, of the
command and everything it started) of every round and its median; and the
MiB it added to the page cache. (Peak memory is measured by the sweep
under /usr/bin/time: a child of this process would report the Python
interpreter's own peak, which carries over a fork.)
"""
import json
import os
import statistics
import subprocess
import sys
import time


def timed_run(command):
    """Wall seconds and processor seconds of one run of a shell command."""
    start = time.perf_counter()
    child = subprocess.Popen(["/bin/sh", "-c", command])
    # wait4 gives the rusage of the shell and of every child it waited for.
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"paired.py: exit status {child.returncode}: {command}")
    return seconds, usage.ru_utime + usage.ru_stime


def cached_bytes(files):
    """Bytes of `files` (those that exist) in the page cache."""
    present = [f for f in files if os.path.exists(f)]
    if not present:
        return 0
    out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES"] + present,
                         capture_output=True, text=True, check=True).stdout
    return sum(int(line) for line in out.split())


def paired(mine, theirs):
    """The median of the rounds' ratios, with the smallest and largest."""
    ratios = [a / b for a, b in zip(mine, theirs)]
    return {"ratio": statistics.median(ratios), "ratio_min": min(ratios), "ratio_max": max(ratios)}


def order_of(plan, round_number):
    """The commands of a round: turned by one each round, and every other
    round backwards."""
    turn = round_number % len(plan)
    order = plan[turn:] + plan[:turn]
    return order[::-1] if round_number % 2 else order


def main():
    out, runs, plan_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(plan_path) as f:
        plan = json.load(f)
    names = [c["name"] for c in plan]
    seconds = {name: [] for name in names}
    cpu = {name: [] for name in names}
    cache_added = {name: [] for name in names}
    for round_number in range(runs + 1):
        for c in order_of(plan, round_number):
            if c.get("prepare"):
                subprocess.run(["/bin/sh", "-c", c["prepare"]], check=True)
            watched = c.get("cached", "").split()
            before = cached_bytes(watched)
            took, processor = timed_run(c["command"])
            added = cached_bytes(watched) - before
            if c.get("seconds_file"):
                with open(c["seconds_file"]) as f:
                    took = float(f.read())
            if round_number == 0:
                continue
            seconds[c["name"]].append(took)
            cpu[c["name"]].append(processor)
            cache_added[c["name"]].append(added / 2**20)
        if round_number > 0:
            print(f"  round {round_number}/{runs}: " +
                  ", ".join(f"{n} {seconds[n][-1]:.3f}" for n in names), flush=True)
    result = {}
    for c in plan:
        name = c["name"]
        mine, theirs = seconds[name], seconds[c["reference"]]
        result[name] = dict(paired(mine, theirs), command=c["command"], reference=c["reference"], seconds=mine,
                            median=statistics.median(mine), cpu_seconds=cpu[name], cpu=statistics.median(cpu[name]))
        if c.get("cached"):
            result[name]["cache_added_mib"] = cache_added[name]
            result[name]["cache_added_mib_max"] = max(cache_added[name])
        also = c.get("also", "").split()
        if also:
            result[name]["also"] = {other: paired(mine, seconds[other]) for other in also}
        best_of = c.get("best_of", "").split()
        if best_of:
            fastest = [min(times) for times in zip(*(seconds[n] for n in best_of))]
            result[name]["best_of"] = dict(paired(mine, fastest), names=best_of)
        if c.get("cpu_against"):
            result[name]["cpu_ratio"] = dict(paired(cpu[name], cpu[c["cpu_against"]]), against=c["cpu_against"])
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
