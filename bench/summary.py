#!/usr/bin/env python3
"""The compact summary of a bench/run: reads what the run left in bench/out.

summary.py OUT FIRST_SIZE_MIB REFERENCE_MIB RUNS CORES FREE_MIB BLOCK_BYTES
"""
import json
import os
import sys

GIB_IN_MIB = 1024


def load(path):
    with open(path) as f:
        return json.load(f)


def extra_ratio(r, against):
    """One more ratio of a command, under its own row."""
    spread = f"{r['ratio_min']:.2f}-{r['ratio_max']:.2f}"
    print(f"{'':<42}{r['ratio']:>8.2f}{spread:>13}  {against}")


def cache_text(r):
    """The most MiB a command's run added to the page cache, if counted."""
    return f"{r['cache_added_mib_max']:.0f}" if "cache_added_mib_max" in r else ""


def main():
    out = sys.argv[1]
    first_mib, ref_mib, runs, cores, free_mib, block_bytes = (int(a) for a in sys.argv[2:8])

    print()
    print(f"korv benchmarks: {cores} cores, {free_mib} MiB free on the scratch disk, "
          f"blocks of {block_bytes} bytes, warm page cache")
    wide_path = os.path.join(out, "avx2_ymm_instructions.txt")
    if os.path.exists(wide_path):
        with open(wide_path) as f:
            print(f"transform: {f.read().strip()} ymm instructions in its AVX2 path")
    sizes = sorted(int(name[len("paired-"):-len(".json")]) for name in os.listdir(out)
                   if name.startswith("paired-") and name.endswith(".json"))
    rounds = [(mib, f"paired-{mib}.json", "") for mib in sizes]
    durable = sorted(int(name[len("durable-"):-len(".json")]) for name in os.listdir(out)
                     if name.startswith("durable-") and name.endswith(".json"))
    rounds += [(mib, f"durable-{mib}.json", ", on the disk: every run starts synced, its inputs out of the page cache")
               for mib in durable]
    for mib, name, how in rounds:
        timed = load(os.path.join(out, name))
        print()
        print(f"{mib} MiB{how}, {runs} paired rounds after 1 warm-up: each ratio is the median of the rounds' ratios; "
              "cpu s: the median processor time; cache MiB: the most a run added to the page cache")
        print(f"{'command':<24}{'median s':>10}{'s/GiB':>8}{'ratio':>8}{'(min-max)':>13}  {'against':<22}"
              f"{'cpu s':>7}{'cache MiB':>10}")
        for name, r in timed.items():
            per_gib = r["median"] * GIB_IN_MIB / mib
            spread = f"{r['ratio_min']:.2f}-{r['ratio_max']:.2f}"
            against = "" if r["reference"] == name else r["reference"]
            ratio = "" if r["reference"] == name else f"{r['ratio']:.2f}"
            print(f"{name:<24}{r['median']:>10.3f}{per_gib:>8.3f}{ratio:>8}{spread if against else '':>13}"
                  f"  {against:<22}{r['cpu']:>7.2f}{cache_text(r):>10}")
            # The same rounds against more commands: the durable peers.
            for other, o in r.get("also", {}).items():
                extra_ratio(o, other)
            if "best_of" in r:
                extra_ratio(r["best_of"], "the faster of " + " and ".join(r["best_of"]["names"]))
            if "cpu_ratio" in r:
                extra_ratio(r["cpu_ratio"], f"processor time against {r['cpu_ratio']['against']}'s")

    reference_path = os.path.join(out, "reference.json")
    if os.path.exists(reference_path):
        r = load(reference_path)["korvalt-chunk-by-chunk"]
        print()
        print(f"chunk-by-chunk build ({ref_mib} MiB, 3 paired rounds): {r['median'] * GIB_IN_MIB / ref_mib:.3f} s/GiB, "
              f"{r['ratio']:.1f} x cp of the same file")

    terminal = load(os.path.join(out, "terminal.json"))
    plain = terminal["no-terminal"]["median"]
    raw = terminal["terminal"]["median"]
    alone = terminal["script-alone"]["median"]
    drawn = raw - alone
    print()
    print(f"drawing on a terminal ({first_mib} MiB, korvalt to a new file): "
          f"{plain:.3f} s without, {raw:.3f} s under script (paired ratio {terminal['terminal']['ratio']:.3f}); "
          f"with script's own {alone * 1000:.1f} ms taken off: {(drawn - plain) / plain * 100:+.1f} %")
    print()
    print(f"{'korvalt, new file':<20}{'s/GiB':>9}{'peak RSS MiB':>14}")
    with open(os.path.join(out, "sweep.tsv")) as f:
        for line in f:
            mib, micros, rss_kib = (line.rstrip("\n").split("\t") + ["", ""])[:3]
            if micros == "skipped":
                print(f"{mib + ' MiB':<20}{'skipped: not enough disk':>23}")
                continue
            per_gib = int(micros) / 1e6 * GIB_IN_MIB / int(mib)
            print(f"{mib + ' MiB':<20}{per_gib:>9.3f}{int(rss_kib) / 1024:>14.1f}")

    micro = os.path.join(out, "transform.json")
    if os.path.exists(micro):
        with open(micro) as f:
            cases = [b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
        copy = next(b["bytes_per_second"] for b in cases if b["name"] == "BM_memcpy")
        print()
        print(f"{'transform_block, 1 MiB':<34}{'GB/s':>8}{'x memcpy':>10}")
        for b in cases:
            rate = b["bytes_per_second"]
            print(f"{b['name']:<34}{rate / 1e9:>8.2f}{rate / copy:>10.2f}")


if __name__ == "__main__":
    main()
