"""The percentile that bootfit reports, for the checks to recompute: the sorted
values read at h = (n - 1) q, linear between neighbouring order statistics."""
import math


def percentile(values, q):
    values = sorted(values)
    h = (len(values) - 1) * q
    low = math.floor(h)
    if low + 1 >= len(values):
        return values[-1]
    return values[low] + (h - low) * (values[low + 1] - values[low])
