#!/usr/bin/env python3
"""Start-up time (process start to main window shown) and peak memory of Tonvera against a bare
Qt program that shows a window with one label, measured alternately in the same run; and the
time until Tonvera's sound device is open, which no longer holds the window back.
Usage: measure_startup.py BENCH_EXECUTABLE [RUNS [EARLIER_BENCH_EXECUTABLE]]
An earlier build's benchmark, when given, is measured in the same alternation as "earlier"."""
import os
import statistics
import subprocess
import sys
import time

exe = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
earlier = sys.argv[3] if len(sys.argv) > 3 else None


def one(mode):
    program, argument = (earlier, "tonvera") if mode == "earlier" else (exe, mode)
    start = time.perf_counter()
    proc = subprocess.Popen([program, argument], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline()
    shown = time.perf_counter() - start
    # A subject that opens its device before the window (an earlier build) says only "shown".
    ready_line = proc.stdout.readline() if mode != "bare" else b""
    ready = time.perf_counter() - start if ready_line.strip() == b"ready" else shown
    _, status, usage = os.wait4(proc.pid, 0)
    if line.strip() != b"shown" or status != 0:
        sys.exit(f"{mode}: no window shown (exit status {status})")
    return shown * 1000.0, usage.ru_maxrss / 1024.0, ready * 1000.0


results = {"bare": [], "tonvera": []}
if earlier:
    results["earlier"] = []
for mode in results:  # warm the file cache
    one(mode)
for _ in range(runs):
    for mode in results:
        results[mode].append(one(mode))

for mode, samples in results.items():
    times = [t for t, _, _ in samples]
    mem = [m for _, m, _ in samples]
    print(f"{mode:8s} time median {statistics.median(times):7.1f} ms (min {min(times):.1f}, max {max(times):.1f}); "
          f"peak memory median {statistics.median(mem):.1f} MiB")
bare_t = statistics.median(t for t, _, _ in results["bare"])
ton_t = statistics.median(t for t, _, _ in results["tonvera"])
bare_m = statistics.median(m for _, m, _ in results["bare"])
ton_m = statistics.median(m for _, m, _ in results["tonvera"])
for mode in [m for m in results if m != "bare"]:
    ready = [r for _, _, r in results[mode]]
    print(f"{mode:8s} sound device open: median {statistics.median(ready):7.1f} ms (min {min(ready):.1f}, max {max(ready):.1f})")
print(f"ratio to bare Qt: time {ton_t / bare_t:.2f}x (target <= 1.3x), memory {ton_m / bare_m:.2f}x (target <= 1.5x), "
      f"device open {statistics.median(r for _, _, r in results['tonvera']) / bare_t:.2f}x")
if earlier:
    early_t = statistics.median(t for t, _, _ in results["earlier"])
    early_r = statistics.median(r for _, _, r in results["earlier"])
    print(f"earlier build, ratio to bare Qt: time {early_t / bare_t:.2f}x, device open {early_r / bare_t:.2f}x")
