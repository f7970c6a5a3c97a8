"""Comparison of values in pdfdump's JSON form, shared by the oracle scripts."""


def same(ours, theirs, loose=False):
    """Equal values; numbers are compared at the precision of a 32-bit float.

    With loose, a string "*" on their side matches any string, and dictionary keys whose
    value is a reference may be missing on their side (readers that drop dangling references).
    """
    if isinstance(ours, dict) and isinstance(theirs, dict):
        if "r" in ours or "r" in theirs:
            a, b = ours.get("r", ours.get("i")), theirs.get("r", theirs.get("i"))
            return a is not None and b is not None and abs(a - b) <= 1e-5 * max(1.0, abs(b))
        if loose and theirs.get("s") == "*":
            return "s" in ours
        if loose and "d" in ours and "d" in theirs:
            mine = {k: v for k, v in ours["d"].items()
                    if k in theirs["d"] or not (isinstance(v, dict) and "ref" in v)}
            return mine.keys() == theirs["d"].keys() and all(same(mine[k], theirs["d"][k], loose) for k in mine)
        return ours.keys() == theirs.keys() and all(same(ours[k], theirs[k], loose) for k in ours)
    if isinstance(ours, list) and isinstance(theirs, list):
        return len(ours) == len(theirs) and all(same(a, b, loose) for a, b in zip(ours, theirs))
    return ours == theirs
