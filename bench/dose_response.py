#!/usr/bin/env python3
"""Writes the benchmark's grouped file: GROUPS dose-response curves of POINTS
points each, as CSV with the columns group,x,y.

    dose_response.py [--groups 10000] [--points 12] [--seed 20240601] > curves.csv

Each curve is the four-parameter logistic
    y = A + (B - A) / (1 + exp((xmid - x) / scal))
at x = log10 of the dose, from -3 to 2 in equal steps, with its own A, B,
xmid and scal drawn uniformly from [0, 10], [90, 110], [-1.5, 0.5] and
[0.2, 0.6], and normal noise of standard deviation 2 added to y.  Every
number comes from Python's Mersenne Twister seeded with SEED (random() only,
whose sequence is the same in every Python version; the normal deviates by
the Box-Muller transform written out here), so that a seed gives the same
file on every machine (the 4 decimals written leave room for the last bit
in which two C libraries' log or cos may differ).  Lines end with CR LF.
"""
import argparse
import math
import random
import sys


def main():
    parser = argparse.ArgumentParser(description="Write the dose-response benchmark file.")
    parser.add_argument("--groups", type=int, default=10000)
    parser.add_argument("--points", type=int, default=12)
    parser.add_argument("--seed", type=int, default=20240601)
    args = parser.parse_args()
    generator = random.Random(args.seed)

    def uniform(low, high):
        return low + (high - low) * generator.random()

    def normal():
        # Box-Muller: 1 - random() lies in (0, 1], so the logarithm is finite.
        u, v = 1.0 - generator.random(), generator.random()
        return math.sqrt(-2.0 * math.log(u)) * math.cos(2.0 * math.pi * v)

    out = sys.stdout.buffer
    out.write(b"group,x,y\r\n")
    width = len(str(args.groups))
    for g in range(1, args.groups + 1):
        a, b = uniform(0, 10), uniform(90, 110)
        xmid, scal = uniform(-1.5, 0.5), uniform(0.2, 0.6)
        for i in range(args.points):
            x = -3.0 + 5.0 * i / (args.points - 1)
            y = a + (b - a) / (1.0 + math.exp((xmid - x) / scal)) + 2.0 * normal()
            out.write(b"c%0*d,%.4f,%.4f\r\n" % (width, g, x, y))
    return 0


if __name__ == "__main__":
    sys.exit(main())
