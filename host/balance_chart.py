"""The distribution of the final balance of a session at the base unit
played: the probability of each final balance, summed over the balances a
bar covers, on a logarithmic scale down to 1e-9 so that the rare heavy
losses show beside the common small wins; the start, the goal, the loss
floor and the expected final balance as lines."""

import math

from estimates import MISSING, Refused
from figure import TEXT, TITLE, Figure
from plot import LOST, WON, estimated_width, label, money_text, nice_ticks

LEFT, RIGHT, TOP, BOTTOM = 56, 24, 84, 44
LINE = 15                 # from one line of the heading to the next
LEAST = 1e-9              # the scale's floor: the worst balance counts from here
BAR = 3                   # pixels of balance a bar covers
BETWEEN = "#7f8fa6"       # a final balance neither lost nor won: above the start, short of the goal
MEAN = "#1f4e9c"


def layout(final_balances, initial_balance, target, floor, mean, worst, base_unit,
           currency=None, width=480, height=385):
    """`final_balances`: (balance, probability) pairs, balances ascending;
    `mean`: the expected final balance; `worst`: the least final balance
    with a probability above 1e-9."""
    figure = Figure(width, height, f"Final balance at base unit {label(base_unit)}")
    x0, y0, x1, y1 = LEFT, TOP + LINE, width - RIGHT, height - BOTTOM
    title = f"Final balance at base unit {label(base_unit)}"
    figure.text(x0, 18, title, "title", anchor="w", size=TITLE)
    shown = [(b, p) for b, p in final_balances if p > LEAST or b >= worst]
    if not shown:
        figure.text((x0 + x1) / 2, (y0 + y1) / 2, "no final balance to show", "note")
        return figure
    low = min(float(worst), float(shown[0][0]))
    high = max(float(shown[-1][0]), float(target))
    # The axis spans the balances shown with a little room, not the ticks.
    pad = max(high - low, 1) * 0.02
    low, high = low - pad, high + pad
    ticks = [t for t in nice_ticks(low, high, count=6) if low <= t <= high]

    def px(balance):
        return x0 + (float(balance) - low) / (high - low) * (x1 - x0)

    decades = -round(math.log10(LEAST))

    def py(probability):
        return y1 - (math.log10(probability) + decades) / decades * (y1 - y0)

    # The grid first, so that the bars lie over it.
    for exponent in range(0, decades + 1, 3):
        y = py(10.0 ** -exponent)
        figure.line(x0, y, x1, y, "grid", stroke="#e4e4e4")
        figure.text(x0 - 6, y, "1" if exponent == 0 else f"1e-{exponent}", "y-tick", anchor="e")
    # The bars: each covers BAR pixels of balance and shows their summed probability.
    bins = {}
    for balance, probability in shown:
        index = int((px(balance) - x0) // BAR)
        total, lowest = bins.get(index, (0.0, balance))
        bins[index] = (total + probability, min(lowest, balance))
    for index, (probability, lowest) in sorted(bins.items()):
        if probability <= LEAST:
            continue
        colour = WON if lowest >= target else LOST if lowest < initial_balance else BETWEEN
        left = x0 + index * BAR
        figure.rect(left, py(min(probability, 1.0)), left + BAR - 0.5, y1, "bar", fill=colour)
    for tick in ticks:
        figure.text(px(tick), y1 + 12, label(tick), "x-tick")
    figure.line(x0, y1, x1, y1, "axis")
    figure.line(x0, y0, x0, y1, "axis")
    figure.text((x0 + x1) / 2, height - 12, f"final balance ({currency})" if currency
                else "final balance", "axis-label")
    figure.text(14, (y0 + y1) / 2, "probability", "axis-label", turned=True)
    marks = [("start", initial_balance, "gray", (4, 4)), ("goal", target, WON, (8, 4)),
             ("floor", floor, LOST, (8, 4)), ("mean", mean, MEAN, None)]
    for name, value, colour, dash in marks:
        if value is not None and low <= float(value) <= high:
            figure.line(px(value), y0, px(value), y1, name, stroke=colour, dash=dash,
                        width=2 if name == "mean" else 1)
    # What the colours and the blue line say, under the title.
    won = sum(p for b, p in final_balances if b >= target)
    lines = [f"green: the goal reached, {100 * won:.2f} %; red: below the start",
             f"blue line: the expected final balance, {money_text(round(mean, 2), currency)}",
             f"worst balance with a probability above 1e-9: {money_text(worst, currency)}"]
    if any(shape.fill == BETWEEN for shape in figure.of_class("bar")):
        lines.append("gray: short of the goal, not below the start")
    for row, text in enumerate(lines):
        figure.text(x0, 36 + row * LINE, text, "figures", anchor="w")
    return figure


def for_row(row, balance, goal, max_loss, currency=None, width=480, height=385):
    """The picture of a row of the table (estimates.Row): from the live
    session's distribution, else the simulator's; where neither is known it
    says why."""
    start, target = round(balance, 2), round(balance, 2) + round(goal, 2)
    floor = start - round(max_loss, 2)
    odds = row.worth
    if odds is None or getattr(odds, "final_balances", None) is None:
        figure = Figure(width, height, f"Final balance at base unit {label(row.base_unit)}")
        figure.text(LEFT, 18, f"Final balance at base unit {label(row.base_unit)}", "title",
                    anchor="w", size=TITLE)
        if odds is None:
            why = row.live
        elif row.live_odds is None and isinstance(row.live, Refused) \
                and MISSING not in row.live.text:
            why = f"at the table: {row.live}"
        else:
            why = "this build of Tarnix_Odds gives no distribution of the final balance"
        lines = wrapped(f"not known here: {why}", width - LEFT - RIGHT)
        for row, line in enumerate(lines):
            figure.text(width / 2, height / 2 + (row - len(lines) / 2) * LINE, line, "note")
        return figure
    return layout(odds.final_balances, start, target, floor, odds.mean_final_balance,
                  odds.worst_balance, row.base_unit, currency, width, height)


def wrapped(text, width):
    """`text` in lines of whole words, each within `width` pixels as an SVG
    viewer is likely to draw it."""
    lines = [""]
    for word in text.split():
        joined = f"{lines[-1]} {word}".strip()
        if lines[-1] and estimated_width(joined) > width:
            lines.append(word)
        else:
            lines[-1] = joined
    return lines
