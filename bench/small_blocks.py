#!/usr/bin/env python3
"""What blocks of one percent of the file cost small files: two builds of
korvalt, paired round by round on the same files.

small_blocks.py BEFORE AFTER [ROUNDS] [DIRECTORY]

BEFORE and AFTER are korvalt programs (say, a build of the commit before
the change and one of the change). Each round runs both, in an order that
turns from round to round, on each file size, to a new output that is
removed (outside the timing) before every run; the key and the extension
come on standard input, so no terminal is touched. Per size it prints the
median wall and processor time (user and system) of each build and the
median of the paired ratios AFTER / BEFORE, with their spread. The files
go in DIRECTORY (default: the current one), which should be on the disk
the programs are used on: the pass syncs the output before it ends. On a
file system in memory (/dev/shm) that sync costs nothing, and the times
are those of the pass's own work: what more, smaller blocks cost. There
the machine-wide sync before each run is left out too.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

SIZES = [1000, 16 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20]
ANSWERS = b"enc\r0A1B2C\r"


def in_memory(directory):
    return os.path.realpath(directory).startswith("/dev/shm/")


def run_once(program, directory):
    """Wall and processor seconds of one run on data.txt in `directory`."""
    output = os.path.join(directory, "data.enc")
    if os.path.exists(output):
        os.remove(output)
    if not in_memory(directory):
        os.sync()
    read_end, write_end = os.pipe()
    os.write(write_end, ANSWERS)
    os.close(write_end)
    null = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(directory)
        os.dup2(read_end, 0)
        os.dup2(null, 1)
        os.execv(program, [program, "data.txt"])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(read_end)
    os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"small_blocks.py: {program} ended with {status}")
    return wall, usage.ru_utime + usage.ru_stime


def spread(ratios):
    return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before, after = (os.path.abspath(p) for p in sys.argv[1:3])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    parent = sys.argv[4] if len(sys.argv) > 4 else "."
    directory = tempfile.mkdtemp(prefix="small_blocks.", dir=parent)
    try:
        print(f"{'size':>10} {'before ms':>10} {'after ms':>10} {'wall after/before':>22}"
              f" {'cpu before ms':>14} {'cpu after ms':>13} {'cpu after/before':>22}")
        for size in SIZES:
            with open(os.path.join(directory, "data.txt"), "wb") as data:
                data.write(os.urandom(size))
            run_once(before, directory)  # a warm-up round, not counted
            run_once(after, directory)
            times = {before: [], after: []}
            for n in range(rounds):
                order = (before, after) if n % 2 == 0 else (after, before)
                for program in order:
                    times[program].append(run_once(program, directory))
            wall_ratios = [a[0] / b[0] for a, b in zip(times[after], times[before])]
            cpu_ratios = [a[1] / b[1] for a, b in zip(times[after], times[before]) if b[1] > 0]
            def median_ms(program, i):
                return 1000 * statistics.median(t[i] for t in times[program])
            print(f"{size:>10} {median_ms(before, 0):>10.2f} {median_ms(after, 0):>10.2f} {spread(wall_ratios):>22}"
                  f" {median_ms(before, 1):>14.2f} {median_ms(after, 1):>13.2f}"
                  f" {spread(cpu_ratios) if cpu_ratios else '-':>22}")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
