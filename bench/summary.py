#!/usr/bin/env python3
"""The compact summary of a bench/run: reads what the run left in bench/out.

summary.py OUT SIZE_MIB REFERENCE_MIB RUNS CORES FREE_MIB BLOCK_BYTES
"""
import json
import os
import sys

GIB_IN_MIB = 1024


def medians(path):
    with open(path) as f:
        results = json.load(f)["results"]
    return {r["command"]: (r["median"], r["stddev"] or 0.0) for r in results}


def main():
    out = sys.argv[1]
    size_mib, ref_mib, runs, cores, free_mib, block_bytes = (int(a) for a in sys.argv[2:8])

    timed = medians(os.path.join(out, "hyperfine.json"))
    # The chunk-by-chunk build ran on the reference file; per byte its time
    # is taken to grow with the size.
    scale = {"korvalt-chunk-by-chunk": size_mib / ref_mib}
    in_place = {"korvalt-in-place", "inplace_copy", "inplace_copy-shift16"}
    cp = timed["cp"][0]
    copy_in_place = timed["inplace_copy"][0]

    print()
    print(f"korv benchmarks: {cores} cores, {free_mib} MiB free on the scratch disk, "
          f"blocks of {block_bytes} bytes, warm page cache")
    print(f"one file of {size_mib} MiB, median of {runs} runs after 1 warm-up")
    print()
    print(f"{'command':<24}{'median s':>10}{'stddev':>9}{'s/GiB':>9}{'x cp':>8}{'x in-place copy':>17}")
    for name, (median, stddev) in timed.items():
        factor = scale.get(name, 1.0)
        seconds = median * factor
        per_gib = seconds * GIB_IN_MIB / size_mib
        against_copy = f"{seconds / copy_in_place:.2f}" if name in in_place else ""
        note = f"  (timed on {ref_mib} MiB, x{factor:g})" if factor != 1.0 else ""
        print(f"{name:<24}{seconds:>10.3f}{stddev * factor:>9.3f}{per_gib:>9.3f}"
              f"{seconds / cp:>8.2f}{against_copy:>17}{note}")

    terminal = medians(os.path.join(out, "terminal.json"))
    plain = terminal["no-terminal"][0]
    drawn = terminal["terminal"][0] - terminal["script-alone"][0]
    print()
    raw = terminal["terminal"][0]
    print(f"drawing on a terminal ({size_mib} MiB, korvalt to a new file): "
          f"{plain:.3f} s without, {raw:.3f} s under script: {(raw - plain) / plain * 100:+.1f} %; "
          f"with script's own {terminal['script-alone'][0] * 1000:.1f} ms taken off: "
          f"{(drawn - plain) / plain * 100:+.1f} %")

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
