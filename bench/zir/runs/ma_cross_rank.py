#!/usr/bin/python3
"""The moving-average-cross-and-rank portfolio, vectorised with numpy, for
the run benchmarks: the same CSV files, the same rules as the C++ baseline.

usage: ma_cross_rank.py DIR N   (DIR/1_day/T0000.csv .. T{N-1}.csv)
prints: seconds net_profit trades
"""
import sys
import time

import numpy as np

FAST, SLOW, ROC_BARS, MAX_POSITIONS, PERCENT = 20, 50, 50, 10, 10.0


def moving_average(x, n):
    c = np.cumsum(x, axis=1)
    out = np.full_like(x, np.nan)
    out[:, n - 1] = c[:, n - 1] / n
    out[:, n:] = (c[:, n:] - c[:, :-n]) / n
    return out


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    start = time.perf_counter()
    rows = [np.loadtxt(f"{folder}/1_day/T{i:04d}.csv", delimiter=",", skiprows=1, usecols=(1, 4)) for i in range(count)]
    bars = min(len(r) for r in rows)
    opens = np.stack([r[:bars, 0] for r in rows])
    closes = np.stack([r[:bars, 1] for r in rows])

    fast = moving_average(closes, FAST)
    slow = moving_average(closes, SLOW)
    above = fast > slow
    buy = np.zeros_like(above)
    sell = np.zeros_like(above)
    buy[:, 1:] = above[:, 1:] & ~above[:, :-1] & ~np.isnan(slow[:, :-1])
    sell[:, 1:] = ~above[:, 1:] & above[:, :-1]
    score = np.full_like(closes, np.nan)
    score[:, ROC_BARS:] = (closes[:, ROC_BARS:] / closes[:, :-ROC_BARS] - 1) * 100

    cash = 100000.0
    shares = np.zeros(count)
    held = np.zeros(count, dtype=bool)
    trades = 0
    for t in range(1, bars):
        price = opens[:, t]
        exits = held & sell[:, t - 1]
        cash += float(np.sum(shares[exits] * price[exits]))
        shares[exits] = 0
        held[exits] = False
        trades += int(np.count_nonzero(exits))
        candidates = np.flatnonzero(buy[:, t - 1] & ~held)
        slots = MAX_POSITIONS - int(np.count_nonzero(held))
        if slots > 0 and candidates.size:
            order = candidates[np.argsort(-np.abs(np.nan_to_num(score[candidates, t - 1])), kind="stable")][:slots]
            equity = cash + float(np.sum(shares[held] * closes[held, t - 1]))
            for i in order:
                units = np.floor(equity * PERCENT / 100 / price[i])
                if units > 0 and units * price[i] <= cash:
                    shares[i] = units
                    held[i] = True
                    cash -= units * price[i]
    cash += float(np.sum(shares[held] * closes[held, bars - 1]))
    trades += int(np.count_nonzero(held))
    print(f"{time.perf_counter() - start:.6f} {cash - 100000.0:.2f} {trades}")


if __name__ == "__main__":
    main()
