"""The roulette layout as the host addresses it: positions, the numbers
each covers, their odds and their table maxima."""

# Net odds; a winning bet also gets its stake back.
ODDS = {"straight": 35, "corner": 8, "six line": 5}

# Table maxima per position, as multiples of the straight-up maximum.
MAXIMUM_FACTOR = {"straight": 1, "corner": 4, "six line": 6}


def _number(value, low, high, what):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError(f"{what} must be an integer {low} to {high}, not {value!r}")
    return value


def straight_up(number):
    return ("straight", _number(number, 0, 36, "a straight-up number"))


def six_line(index):
    return ("six line", _number(index, 1, 11, "a six line index"))


def corner(lowest, highest):
    lowest = _number(lowest, 1, 32, "a corner's lowest number")
    if lowest % 3 == 0 or highest != lowest + 4:
        raise ValueError(f"no corner has the numbers {lowest!r} and {highest!r} at its ends")
    return ("corner", lowest, highest)


def covered(position):
    """The numbers a position wins on."""
    kind = position[0]
    if kind == "straight":
        return {position[1]}
    if kind == "six line":
        # Two neighbouring streets: 1-6, 4-9, ..., 31-36.
        first = 3 * position[1] - 2
        return set(range(first, first + 6))
    lowest = position[1]
    return {lowest, lowest + 1, lowest + 3, lowest + 4}


def describe(position):
    kind = position[0]
    if kind == "straight":
        return f"straight-up {position[1]}"
    if kind == "six line":
        first = 3 * position[1] - 2
        return f"six line {first}-{first + 5}"
    return f"corner {position[1]}-{position[2]}"


# The strategy's layout at level 1: each position with its stake in base
# units.  The strategy places these; everything the host knows of its bets
# (the stake, the classes of the numbers, the credits) comes from here.
TARNIX_LAYOUT = (
    (straight_up(0), 1), (straight_up(12), 1), (straight_up(19), 1),
    (six_line(1), 5), (six_line(11), 5),
    (corner(7, 11), 4), (corner(14, 18), 4), (corner(20, 24), 4), (corner(25, 29), 4),
)

# Base units in a level-1 layout: 3 x 1 + 2 x 5 + 4 x 4.
LAYOUT_UNITS = sum(units for _, units in TARNIX_LAYOUT)


def layout_kind(number):
    """The kind of the layout's position that wins on `number` ("straight",
    "six line" or "corner"), or None for a number the layout misses.  No
    number lies under two of its positions."""
    kinds = [position[0] for position, _ in TARNIX_LAYOUT if number in covered(position)]
    return kinds[0] if kinds else None


def layout_credit(number):
    """What the layout gets back on `number`, stakes included, in base units:
    36 on a straight-up or a corner, 30 on a six line, 0 on a miss."""
    return sum(units * (ODDS[position[0]] + 1) for position, units in TARNIX_LAYOUT
               if number in covered(position))


def layout_by_kind():
    """[(kind, base units per position, positions)] in placing order."""
    kinds = {}
    for position, units in TARNIX_LAYOUT:
        kinds.setdefault((position[0], units), []).append(position)
    return [(kind, units, len(positions)) for (kind, units), positions in kinds.items()]
