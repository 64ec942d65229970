"""The money check: the table's account against the session's balance.

The table's account moves only by the chips that lay on it and what they
won, so after a session it should equal the session's final balance.  Two
things let them part by the rules themselves, and the check says which
came into play:

- a ninth six-line hit that lowers the level to a level still above 1: the
  stake placed stays the previous level's, so until the next straight-up or
  corner hit the table pays on larger chips than the session credits;
- a layout whose chips do not make up the stake: an amount per position
  that the chips cannot make, or amounts per position that, rounded one by
  one, do not add up to the stake.

To tell these from a fault, the check replays the rules on the numbers the
table spun under the session's chips and compares spin by spin.
"""

from dataclasses import dataclass, field
from decimal import Decimal

from chips import money
from layout import LAYOUT_UNITS, layout_by_kind, layout_credit, layout_kind


@dataclass
class Spin:
    """One spin of the session as the rules play it."""
    number: int
    level: int           # the level it was staked at
    stake: object
    before: object       # balance before the stake
    after: object        # balance after the spin
    parted: bool         # the chips lay at a higher level than the rules' level
    drop: bool           # a ninth six-line hit that left the level above 1


def replay(base_unit, initial_balance, numbers):
    """The session's spins by the rules, in the session's own arithmetic."""
    level, count, bet, last, parted = 1, 0, None, None, False
    balance = round(initial_balance, 2)
    spins = []
    for number in numbers:
        if level == 1:
            bet = round(LAYOUT_UNITS * base_unit, 2)
        elif last == "miss":
            bet = round(4 * bet, 2)
        elif last != "six line":
            bet = round((LAYOUT_UNITS * base_unit) * 4 ** (level - 1), 2)
        before = balance
        balance = round(balance - round(bet, 2), 2)
        spin = Spin(number, level, bet, before, None, parted, False)
        kind = layout_kind(number)
        if kind in ("straight", "corner"):
            balance = round(balance + (layout_credit(number) * base_unit) * 4 ** (level - 1), 2)
            count, level, last, parted = 0, max(level - 1, 1), "hit", False
        elif kind == "six line":
            balance = round(balance + (layout_credit(number) * base_unit) * 4 ** (level - 1), 2)
            count, last = count + 1, "six line"
            if count == 9 and level > 1:
                level -= 1
                spin.drop = parted = level > 1
        else:
            level, last = level + 1, "miss"
        spin.after = balance
        spins.append(spin)
    return spins


def layout_causes(base_unit, chips):
    """Why a level-1 layout's chips would not make up its stake."""
    causes = []
    stake = money(round(LAYOUT_UNITS * base_unit, 2))
    names = {"straight": "straight-up"}
    amounts = [(money(round(units * base_unit, 2)), n, names.get(kind, kind))
               for kind, units, n in layout_by_kind()]
    laid = sum(amount * n for amount, n, _ in amounts)
    if laid != stake:
        causes.append(f"the amounts per position, each rounded, make {laid} a layout "
                      f"while the stake is {stake}")
    for amount, n, what in amounts:
        made = chips.nearest_amount(amount)
        if made != amount:
            causes.append(f"the chips cannot make {amount} per {what} (they make {made})")
    return causes


@dataclass
class MoneyCheck:
    table_account: Decimal
    session_balance: Decimal
    causes: list = field(default_factory=list)   # what the rules allow, and it came into play
    faults: list = field(default_factory=list)   # what no rule explains
    kinds: list = field(default_factory=list)    # the kind of each fault, in the same order

    @property
    def difference(self):
        return self.table_account - self.session_balance

    @property
    def ok(self):
        return not self.faults

    def add_faults(self, kind, faults):
        self.faults += faults
        self.kinds += [kind] * len(faults)

    def counts(self):
        """{kind: number of faults}, kinds in the order first seen."""
        counts = {}
        for kind in self.kinds:
            counts[kind] = counts.get(kind, 0) + 1
        return counts

    def summary(self, first=3):
        """One line: the figures, then what explains a difference or, for
        faults, their counts per kind and the first few."""
        difference = f"{self.difference:+}" if self.difference else "0"
        head = (f"table account {self.table_account}, session balance {self.session_balance}, "
                f"difference {difference}")
        if self.faults:
            counts = ", ".join(f"{kind} {n}" for kind, n in self.counts().items())
            shown = "; ".join(self.faults[:first])
            more = f"; and {len(self.faults) - first} more" if len(self.faults) > first else ""
            return (f"{head} - NOT EXPLAINED: {len(self.faults)} case(s) ({counts}): "
                    f"{shown}{more}")
        if self.difference == 0:
            return head + " (zero, as expected)"
        return head + " - allowed by the rules: " + "; ".join(self.causes)


def check_money(table, base_unit, initial_balance, final_balance, balances=None):
    """Compares the table's account with the session's final balance (and,
    given the session's balance curve, each of its points)."""
    result = MoneyCheck(table.account, money(final_balance))
    if table.bankroll != money(round(initial_balance, 2)):
        result.add_faults("start", [f"the table started with {table.bankroll}, the session "
                                    f"with {money(round(initial_balance, 2))}"])
    result.add_faults("reading", table.cycle_faults())
    result.add_faults("refused", [f"spin {r.spin + 1}: {r.action} refused, {r.reason}"
                                  for r in table.refusals])

    rounds = [r for r in table.rounds if r.number is not None]
    spins = replay(base_unit, initial_balance, [r.number for r in rounds])
    expected_final = spins[-1].after if spins else round(initial_balance, 2)
    if money(expected_final) != result.session_balance:
        result.add_faults("final balance", [f"by the rules on the numbers read the final "
                                            f"balance is {money(expected_final)}"])
    if balances is not None:
        result.add_faults("curve", _curve_faults(spins, expected_final, balances))

    layout = layout_causes(base_unit, table.chips) if rounds else []
    parted = []
    for r, spin in zip(rounds, spins):
        on_table = r.paid - r.staked
        by_rules = money(spin.after) - money(spin.before)
        if on_table == by_rules:
            continue
        if spin.parted:
            parted.append(r.spin)
        elif not layout:
            result.add_faults("payout", [f"spin {r.spin + 1} ({r.number}): the table's chips "
                                         f"moved {on_table:+}, the rules {by_rules:+}"])
    result.causes += layout
    drops = [r.spin for r, spin in zip(rounds, spins) if spin.drop]
    if parted:
        result.causes.append(
            "a ninth six-line hit lowered the level to a level above 1 at spin "
            + ", ".join(str(s + 1) for s in drops)
            + f" while the stake stayed the previous level's; the table paid on those "
              f"larger chips on {len(parted)} spin(s)")
    return result


def _curve_faults(spins, final, balances):
    """The curve holds the balance before each stake, then the final balance
    (twice when a stake that did not fit ended the session)."""
    expected = [money(spin.before) for spin in spins] + [money(final)]
    points = [money(b) for b in balances]
    if len(points) not in (len(expected), len(expected) + 1):
        return [f"the curve has {len(points)} points for {len(spins)} spins"]
    expected += [money(final)] * (len(points) - len(expected))
    for index, (point, want) in enumerate(zip(points, expected)):
        if point != want:
            return [f"curve point {index + 1} is {point}, by the rules {want}"]
    return []


def stop_reason(result, base_unit, initial_balance, max_loss, table_max, numbers):
    """Why a session that ended by its own rules stopped, from its outcome
    and, where the outcome does not say (a tie), from the rules' next stake
    after the numbers it played."""
    reasons = {"Won": "goal reached", "Lost": "next stake over the loss floor",
               "Table Limit": "over the table maximum"}
    if result in reasons:
        return reasons[result]
    level, bet, balance = next_stake(base_unit, initial_balance, numbers)
    floor = round(initial_balance, 2) - round(max_loss, 2)
    if money(round(balance - bet, 2)) < money(round(floor, 2)):
        return reasons["Lost"]
    if money(base_unit * 4 ** (level - 1)) > money(table_max):
        return reasons["Table Limit"]
    return "goal reached"


def next_stake(base_unit, initial_balance, numbers):
    """(level, stake, balance) before the spin after `numbers`."""
    spins = replay(base_unit, initial_balance, list(numbers) + [STRAIGHT_UP_PROBE])
    last = spins[-1]
    return last.level, last.stake, last.before


STRAIGHT_UP_PROBE = 0     # any number: only the stake placed before it is read
