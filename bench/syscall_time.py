#!/usr/bin/env python3
"""Where a run waits: the calls of each thread and the seconds spent in
them, from a trace written by `strace -f -T -o TRACE`.

syscall_time.py TRACE

Threads are numbered in the order they first appear (0: the main thread).
A call that another thread's line split in two ("<... pwrite64 resumed>")
is counted once, with the time its second half reports. strace names
cachestat, which it does not know yet, syscall_0x1c3; it is shown as
cachestat.
"""
import collections
import re
import sys

START = re.compile(r"^(\d+)\s+(\w+)\(")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>")
UNFINISHED = re.compile(r"<unfinished \.\.\.>\s*$")
SECONDS = re.compile(r"<([\d.]+)>\s*$")


def main():
    totals = collections.defaultdict(lambda: [0, 0.0])
    threads = {}
    with open(sys.argv[1]) as trace:
        for line in trace:
            if UNFINISHED.search(line):
                continue
            call = RESUMED.match(line) or START.match(line)
            took = SECONDS.search(line)
            if not call or not took:
                continue
            thread = threads.setdefault(call.group(1), len(threads))
            name = "cachestat" if call.group(2) == "syscall_0x1c3" else call.group(2)
            total = totals[(thread, name)]
            total[0] += 1
            total[1] += float(took.group(1))
    print(f"{'thread':<8}{'call':<18}{'calls':>7}{'seconds':>9}")
    for (thread, name), (count, seconds) in sorted(totals.items(), key=lambda kv: (kv[0][0], -kv[1][1])):
        print(f"{thread:<8}{name:<18}{count:>7}{seconds:>9.3f}")


if __name__ == "__main__":
    main()
