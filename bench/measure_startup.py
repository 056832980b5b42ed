#!/usr/bin/env python3
"""Start-up time (process start to main window shown) and peak memory of Tonvera against a bare
Qt program that shows one empty QMainWindow, measured alternately in the same run.
Usage: measure_startup.py BENCH_EXECUTABLE [RUNS]"""
import os
import statistics
import subprocess
import sys
import time

exe = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def one(mode):
    start = time.perf_counter()
    proc = subprocess.Popen([exe, mode], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline()
    shown = time.perf_counter() - start
    _, status, usage = os.wait4(proc.pid, 0)
    if line.strip() != b"shown" or status != 0:
        sys.exit(f"{mode}: no window shown (exit status {status})")
    return shown * 1000.0, usage.ru_maxrss / 1024.0


results = {"bare": [], "tonvera": []}
one("bare"), one("tonvera")  # warm the file cache
for _ in range(runs):
    for mode in results:
        results[mode].append(one(mode))

for mode, samples in results.items():
    times = [t for t, _ in samples]
    mem = [m for _, m in samples]
    print(f"{mode:8s} time median {statistics.median(times):7.1f} ms (min {min(times):.1f}, max {max(times):.1f}); "
          f"peak memory median {statistics.median(mem):.1f} MiB")
bare_t = statistics.median(t for t, _ in results["bare"])
ton_t = statistics.median(t for t, _ in results["tonvera"])
bare_m = statistics.median(m for _, m in results["bare"])
ton_m = statistics.median(m for _, m in results["tonvera"])
print(f"ratio to bare Qt: time {ton_t / bare_t:.2f}x (target <= 1.3x), memory {ton_m / bare_m:.2f}x (target <= 1.5x)")
