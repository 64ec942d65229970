"""Money and chips: amounts as exact decimals, and the decomposition of an
amount into a table's chips.

The table keeps its account in exact decimals so that a difference from the
session's balance is a real difference, never a float residue.  Amounts
that arrive as floats are taken at their shortest decimal form, which for
the two-digit rounded amounts of a session is the intended value.
"""

from decimal import Decimal


def money(amount):
    """`amount` (an int, a float or a Decimal) as an exact Decimal."""
    if isinstance(amount, bool):
        raise TypeError("a truth value is no amount")
    if isinstance(amount, Decimal):
        return amount
    if isinstance(amount, int):
        return Decimal(amount)
    if isinstance(amount, float):
        return Decimal(repr(amount))
    raise TypeError(f"{type(amount).__name__} is no amount")


def native(amount):
    """A Decimal amount as the number a Python host would hand out: an int
    when it is whole, else a float."""
    if amount == amount.to_integral_value():
        return int(amount)
    return float(amount)


class ChipSet:
    """The chip values of a table, each a multiple of the smallest one."""

    def __init__(self, values):
        chips = sorted({money(v) for v in values})
        if not chips or chips[0] <= 0:
            raise ValueError("a table needs chips of positive value")
        smallest = chips[0]
        for chip in chips:
            if chip % smallest:
                raise ValueError(f"chip {chip} is not a multiple of the smallest chip {smallest}")
        self.values = tuple(chips)
        self.smallest = smallest

    def __contains__(self, value):
        try:
            return money(value) in self.values
        except TypeError:
            return False

    def nearest_amount(self, amount):
        """The amount nearest to `amount` that the chips can make: a multiple
        of the smallest chip, the lower one when two are equally near (a
        host never stakes more than asked for on a tie)."""
        amount = money(amount)
        if amount <= 0:
            return Decimal(0)
        steps, rest = divmod(amount, self.smallest)
        if rest * 2 > self.smallest:
            steps += 1
        return steps * self.smallest if steps else Decimal(0)

    def decompose(self, amount):
        """{chip value: count} making up `amount`, or the nearest amount the
        chips can make, largest chips first.  Taking the largest chip that
        fits always ends exact (every chip is a multiple of the smallest) and
        gives the fewest chips for a 1-2-5 style series like the tables'."""
        left = self.nearest_amount(amount)
        counts = {}
        for chip in reversed(self.values):
            count, left = divmod(left, chip)
            if count:
                counts[chip] = int(count)
        return counts


def total(counts):
    """The amount that a {chip value: count} dict makes up."""
    return sum((money(chip) * count for chip, count in counts.items()), Decimal(0))
