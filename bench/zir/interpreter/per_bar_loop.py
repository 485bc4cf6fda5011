"""The per-bar loop of bench_interpreter in plain CPython, on the same bars.

Usage: per_bar_loop.py N. Prints the best time of one run of the loop over N
bars, in seconds (building the bars and the interpreter's start not counted).
"""
import math
import sys
import time


def bars(n):
    close = []
    price = 100.0
    for i in range(n):
        price += math.sin(i * 0.37) + 0.1 * math.cos(i * 1.7)
        close.append(price)
    return close


def loop(close):
    x = list(close)
    c = close
    for i in range(1, len(x)):
        x[i] = x[i - 1] * 0.5 + c[i]
    return x


def main():
    n = int(sys.argv[1])
    close = bars(n)
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        loop(close)
        best = min(best, time.perf_counter() - start)
    print(best)


if __name__ == "__main__":
    main()
