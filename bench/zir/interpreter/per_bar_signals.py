"""The per-bar signal loop of bench_interpreter in plain CPython, on the same bars.

Usage: per_bar_signals.py N. Prints the best time of one run of the loop over
N bars, in seconds (building the bars and the interpreter's start not counted).
"""
import math
import sys
import time


def bars(n):
    high, low, close = [], [], []
    price = 100.0
    for i in range(n):
        opened = price
        price += math.sin(i * 0.37) + 0.1 * math.cos(i * 1.7)
        close.append(price)
        high.append(max(opened, price) + 0.5)
        low.append(min(opened, price) - 0.5)
    return high, low, close


def loop(high, low, close):
    x = [0.0] * len(close)
    pos = 0
    entries = 0
    for i in range(1, len(close)):
        if pos == 0 and close[i] > high[i - 1] - 0.6:
            pos = 1
            entries += 1
        elif pos == 1 and close[i] < low[i - 1] + 0.6:
            pos = 0
        x[i] = pos
    return x, entries


def main():
    n = int(sys.argv[1])
    high, low, close = bars(n)
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        loop(high, low, close)
        best = min(best, time.perf_counter() - start)
    print(best)


if __name__ == "__main__":
    main()
