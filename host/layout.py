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
