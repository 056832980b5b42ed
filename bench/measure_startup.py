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
    """(shown ms, program's own peak MiB, ready ms, helper's own MiB, helper's share of the server MiB)"""
    program, argument = (earlier, "tonvera") if mode == "earlier" else (exe, mode)
    start = time.perf_counter()
    proc = subprocess.Popen([program, argument], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline()
    shown = time.perf_counter() - start
    # A subject that opens its device before the window (an earlier build) says only "shown".
    ready_line = proc.stdout.readline() if mode != "bare" else b""
    ready = time.perf_counter() - start if ready_line.strip() == b"ready" else shown
    memory = proc.stdout.readline().split() if ready_line.strip() == b"ready" else []
    _, status, usage = os.wait4(proc.pid, 0)
    if line.strip() != b"shown" or status != 0:
        sys.exit(f"{mode}: no window shown (exit status {status})")
    # The child's maxrss counts its largest reaped descendant too (the sound helper, with the
    # sound server's shared memory it maps): the program's own figure comes from its memory line.
    if len(memory) == 4 and memory[0] == b"memory":
        own, helper, server = (int(v) / 1024.0 for v in memory[1:])
    else:
        own, helper, server = usage.ru_maxrss / 1024.0, 0.0, 0.0
    return shown * 1000.0, own, ready * 1000.0, helper, server


results = {"bare": [], "tonvera": []}
if earlier:
    results["earlier"] = []
for mode in results:  # warm the file cache
    one(mode)
for _ in range(runs):
    for mode in results:
        results[mode].append(one(mode))

def median(mode, i):
    return statistics.median(sample[i] for sample in results[mode])


for mode, samples in results.items():
    times = [s[0] for s in samples]
    print(f"{mode:8s} time median {statistics.median(times):7.1f} ms (min {min(times):.1f}, max {max(times):.1f}); "
          f"peak memory median {median(mode, 1):.1f} MiB")
for mode in [m for m in results if m != "bare"]:
    ready = [s[2] for s in results[mode]]
    print(f"{mode:8s} sound device open: median {statistics.median(ready):7.1f} ms (min {min(ready):.1f}, max {max(ready):.1f})")
    if median(mode, 3) > 0:
        print(f"{mode:8s} sound helper: {median(mode, 3):.1f} MiB of its own (proportional share), and "
              f"{median(mode, 4):.1f} MiB share of the sound server's shared memory it maps")
bare_t, bare_m = median("bare", 0), median("bare", 1)
ton_t, ton_m = median("tonvera", 0), median("tonvera", 1)
print(f"ratio to bare Qt: time {ton_t / bare_t:.2f}x (target <= 1.3x), memory of the program {ton_m / bare_m:.2f}x "
      f"(target <= 1.5x), with its sound helper {(ton_m + median('tonvera', 3)) / bare_m:.2f}x, "
      f"device open {median('tonvera', 2) / bare_t:.2f}x")
if earlier:
    print(f"earlier build, ratio to bare Qt: time {median('earlier', 0) / bare_t:.2f}x, "
          f"device open {median('earlier', 2) / bare_t:.2f}x")
