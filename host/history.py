"""The summary of a player's kept sessions (--history): how many, the goals
reached against what the sessions' predicted chances let one expect, and
the profit against the expected profit.

Replays and what-ifs play a kept session's wheel again and are left out,
so that no session counts twice; so are sessions the host stopped or the
player interrupted, which never reached their end, and records of an
earlier host that kept no prediction.
"""

from decimal import Decimal, InvalidOperation

FINISHED = ("Won", "Lost", "Tied", "Table Limit")


def goal_count_distribution(chances):
    """The exact distribution of the number of goals reached by sessions of
    the given chances (a Poisson-binomial distribution): [P(0), P(1), ...]."""
    distribution = [1.0]
    for p in chances:
        grown = [0.0] * (len(distribution) + 1)
        for count, q in enumerate(distribution):
            grown[count] += q * (1 - p)
            grown[count + 1] += q * p
        distribution = grown
    return distribution


def surprise(chances, reached):
    """The chance of a count of goals at least as far from the expected as
    `reached` is, either way: near 1 is ordinary, below 0.05 surprising."""
    distribution = goal_count_distribution(chances)
    expected = sum(chances)
    distance = abs(reached - expected)
    # A hair of slack so that the observed count itself is always counted.
    return min(1.0, sum(q for count, q in enumerate(distribution)
                        if abs(count - expected) >= distance - 1e-9))


def _number(text):
    try:
        value = Decimal(text)
    except (InvalidOperation, TypeError):
        return None
    return value if value.is_finite() else None


def summary(records):
    """The summary's lines for `records` (as the store reads them)."""
    played = [r for r in records if not r.replay_of]
    replays = len(records) - len(played)
    counted = [r for r in played if r.result in FINISHED and _number(r.predicted_chance) is not None
               and _number(r.profit) is not None]
    left_out = len(played) - len(counted)
    lines = [f"history: {len(played)} session{'' if len(played) == 1 else 's'}"
             + (f" (and {replays} replay{'' if replays == 1 else 's'} or "
                f"what-if{'' if replays == 1 else 's'}, not counted)" if replays else "")]
    if left_out:
        lines.append(f"  {left_out} of them not compared: stopped, interrupted, or kept "
                     f"without a prediction")
    if not counted:
        lines.append("  no finished session with a predicted chance to compare")
        return lines
    chances = [float(_number(r.predicted_chance)) for r in counted]
    reached = sum(r.result == "Won" for r in counted)
    expected = sum(chances)
    chance = surprise(chances, reached)
    verdict = "surprising" if chance < 0.05 else "within what chance gives"
    lines.append(f"  goals reached: {reached} of {len(counted)}, against {expected:.2f} "
                 f"predicted (the sum of their chances); a difference this large or larger "
                 f"has a chance of {100 * chance:.3g} %: {verdict}")
    with_expected = [r for r in counted if _number(r.expected_profit) is not None]
    profit = sum((_number(r.profit) for r in with_expected), Decimal(0))
    expected_profit = sum((_number(r.expected_profit) for r in with_expected), Decimal(0))
    partly = (f" (the {len(with_expected)} sessions with exact odds)"
              if len(with_expected) < len(counted) else "")
    lines.append(f"  profit: {profit:+.2f} in total{partly}, against an expected "
                 f"{expected_profit:+.2f}")
    return lines


def print_summary(store, name=None):
    """The summary, headed by the records file's name as `name` gives it."""
    records = store.load_records()
    print(f"history of {name or store.records_file}:")
    for line in summary(records):
        print(line)
