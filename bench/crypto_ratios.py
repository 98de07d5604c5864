#!/usr/bin/env python3
"""Runs crypto_bench and prints our XTS-AES-256 throughput as a ratio of OpenSSL's.

Usage: crypto_ratios.py PATH/TO/crypto_bench [repetitions]

All benchmarks run in one process, repeated and randomly interleaved; each figure is the median
over the repetitions of bytes per second (CPU time), so that ours and OpenSSL's see the same
machine state.
"""
import sys

from medians import medians


def main():
    exe = sys.argv[1]
    reps = sys.argv[2] if len(sys.argv) > 2 else "9"
    rows = medians(exe, reps, "--benchmark_min_time=0.2")  # e.g. Payload512_Ours/impl:4/enc:1

    names = {1: "encrypt", 0: "decrypt"}
    print("| shape | direction | path | ours (MB/s) | OpenSSL (MB/s) | ours / OpenSSL |")
    print("|---|---|---|---:|---:|---:|")
    for shape in ("Payload512", "Bulk4096"):
        for enc in (1, 0):
            ref = rows.get(f"{shape}_OpenSSL/enc:{enc}")
            if ref is None:
                continue
            for impl in (1, 2, 3, 4):
                ours = rows.get(f"{shape}_Ours/impl:{impl}/enc:{enc}")
                if ours is None:
                    continue
                print(f"| {shape} | {names[enc]} | {ours[1]} | {ours[0] / 1e6:.0f} | {ref[0] / 1e6:.0f} "
                      f"| {ours[0] / ref[0]:.2f} |")


if __name__ == "__main__":
    main()
