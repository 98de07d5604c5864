#!/usr/bin/env python3
"""Runs sector_bench and prints the device library's byte-addressed throughput on the emulated
disk as a ratio of moving the same gigabyte straight into and out of the unit's backing file.

Usage: sector_ratios.py PATH/TO/sector_bench [repetitions]
"""
import sys

from medians import medians


def main():
    exe = sys.argv[1]
    reps = sys.argv[2] if len(sys.argv) > 2 else "3"
    rows = medians(exe, reps)
    print("| transfer | library (MB/s) | backing file (MB/s) | library / file |")
    print("|---|---:|---:|---:|")
    for shape in ("Write1GiB", "Read1GiB"):
        ours = rows[f"{shape}/library/iterations:2/real_time"][0]
        ref = rows[f"{shape}/backing-file/iterations:2/real_time"][0]
        print(f"| {shape} | {ours / 1e6:.0f} | {ref / 1e6:.0f} | {ours / ref:.2f} |")


if __name__ == "__main__":
    main()
