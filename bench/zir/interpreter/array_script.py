"""The twenty array statements of bench_interpreter with numpy, on the same bars.

Usage: array_script.py N. Prints the best time of one run of the twenty
statements over N bars, in seconds, after a warm-up run (building the bars and
the interpreter's start not counted).
"""
import math
import sys
import time

import numpy as np


def bars(n):
    i = np.arange(n, dtype=np.float64)
    step = np.sin(i * 0.37) + 0.1 * np.cos(i * 1.7)
    close = 100.0 + np.cumsum(step)
    open_ = np.concatenate(([100.0], close[:-1]))
    high = np.maximum(open_, close) + 0.5
    low = np.minimum(open_, close) - 0.5
    volume = 1000 + (np.arange(n, dtype=np.int64) % 97) * 13
    return open_, high, low, close, volume


def script(O, H, L, C, V):
    a1 = (C + O) / 2
    a2 = H - L
    a3 = a2 / C
    a4 = C * 1.01
    a5 = a4 - a1
    a6 = a5 * a5
    a7 = V * 0.001
    a8 = a7 + a3
    a9 = C > O
    a10 = a9 * a2
    a11 = a10 + a6
    a12 = a11 / 2
    a13 = H + L
    a14 = a13 / 2
    a15 = a14 - a1
    a16 = a15 * 100
    a17 = a16 + a12
    a18 = a17 - a8
    a19 = a18 >= 0
    a20 = a19 * a18
    return (a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20)


def main():
    n = int(sys.argv[1])
    columns = bars(n)
    script(*columns)  # warm-up
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        results = script(*columns)
        best = min(best, time.perf_counter() - start)
        del results
    print(best)


if __name__ == "__main__":
    main()
