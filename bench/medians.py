"""Runs a Google Benchmark program repeated and randomly interleaved, and returns the median of
each benchmark's bytes per second (with its label), so that the figures compared see the same
machine state."""
import json
import subprocess


def medians(exe, reps, *extra):
    out = subprocess.run(
        [exe, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true", *extra],
        check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"]] = (b["bytes_per_second"], b.get("label", ""))
    return rows
