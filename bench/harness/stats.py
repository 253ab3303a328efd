# Medians and spreads of repeated measurements.
import statistics


def median(values):
    return statistics.median(values) if values else float("nan")


def quartiles(values):
    """(first quartile, third quartile); both the value itself for one."""
    if len(values) < 2:
        return (values[0], values[0]) if values else (float("nan"), float("nan"))
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def summary(values):
    low, high = quartiles(values)
    return {"median": median(values), "q1": low, "q3": high, "n": len(values),
            "min": min(values, default=float("nan")), "max": max(values, default=float("nan"))}
