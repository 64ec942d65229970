"""The drawing of the balance curve, shared by the live window and the SVG
file: the frame, the axes with their ticks, the lines of the starting
balance, the goal and the loss floor, the curve and the title, all in pixels
of a width x height picture."""

import math
from dataclasses import dataclass, field
from xml.sax.saxutils import escape, quoteattr

RIGHT, TOP, BOTTOM = 24, 44, 52
TEXT, TITLE = 12, 14    # pixel sizes of the text and the title, in the file and the window
CHAR_WIDTH = 7.7        # of a 12-pixel sans-serif letter or digit, with room to spare
AXIS_LABEL_X = 16       # centre of the turned "balance", which is TEXT high
BANNER_HALF = 24        # half the height of the end banner

WON, LOST, PLAYING = "#1a7f37", "#c62828", "#1f4e9c"


@dataclass
class Plot:
    width: int
    height: int
    title: str                        # strategy and figures, above the frame
    frame: tuple                      # x0, y0, x1, y1
    x_ticks: list = field(default_factory=list)   # (x, label)
    y_ticks: list = field(default_factory=list)   # (y, label)
    start_line: float | None = None   # y of the starting balance
    levels: list = field(default_factory=list)    # Level: the goal and the loss floor
    points: list = field(default_factory=list)    # (x, y) of the curve
    colour: str = PLAYING
    banner: str | None = None         # in the window once the session is over
    banner_at: tuple | None = None    # its box's middle, where it hides the least of the curve
    banner_half_width: float = 0
    x_label: str = "spin"
    y_label: str = "balance"
    note: str | None = None           # across the frame: why a session played no spin


@dataclass
class Level:
    """The goal or the loss floor: a line across the frame where the axis
    reaches it, else a mark at the edge it lies beyond."""
    name: str                         # "goal" or "floor"
    y: float                          # of the line, or of the edge
    text: str
    middle: float                     # the label's middle y
    inside: bool = True


def label(value):
    """A number as a tick or caption shows it: no needless decimals."""
    if float(value).is_integer():
        return str(int(value))
    return f"{value:.2f}".rstrip("0").rstrip(".")


def estimated_width(text, size=TEXT):
    """The width of a sans-serif text where it cannot be measured (an SVG
    file is drawn by its viewer): a little over its letters' usual widths,
    which are wider for digits and capitals."""
    return size / TEXT * sum(CHAR_WIDTH if c.isdigit() or c.isupper() else 0.58 * TEXT
                             for c in text)


def nice_ticks(low, high, count=6):
    """Round tick values (1, 2 or 5 times a power of ten apart) covering
    low to high."""
    if high <= low:
        high = low + 1
    raw = (high - low) / max(count - 1, 1)
    power = 10 ** math.floor(math.log10(raw))
    step = next(m * power for m in (1, 2, 5, 10) if m * power >= raw)
    first = math.floor(low / step) * step
    ticks = []
    value = first
    while value <= high + step * 1e-9:
        ticks.append(round(value, 10))
        value += step
    if ticks[-1] < high:
        ticks.append(round(value, 10))
    return ticks


def spin_ticks(last, count=8):
    """Whole-number ticks from 0 up to the last spin, none beyond it."""
    last = max(int(last), 1)
    raw = last / count
    power = 10 ** max(math.floor(math.log10(raw)), 0) if raw >= 1 else 1
    step = next(m * power for m in (1, 2, 5, 10) if m * power >= raw)
    return list(range(0, last + 1, int(step)))


def money_text(value, currency=None):
    """An amount with the table's currency, when the host names one."""
    return f"{label(value)} {currency}" if currency else label(value)


def spins_text(count):
    return f"{label(count)} spin" + ("" if count == 1 else "s")


def axis_range(values, levels):
    """The balances the axis spans: the curve and the start, and each of the
    goal and the floor that lies no further from them than the curve's own
    span (so that neither flattens the curve).  A flat curve takes both."""
    low, high = min(values), max(values)
    span = high - low
    for value in levels:
        if span == 0 or low - span <= value <= high + span:
            low, high = min(low, value), max(high, value)
    return low, high


def layout(strategy, spins, balances, stake, initial_balance, width=800, height=450,
           target=None, floor=None, outcome=None, measure=estimated_width, currency=None,
           no_spin=None):
    """The picture; `outcome` is (result, final balance) once the session is
    over; `measure(text, size)` is a text's width in pixels; `no_spin` says
    why a session that is over played no spin."""
    xs = [float(x) for x in spins]
    ys = [float(y) for y in balances]
    start = float(initial_balance)
    levels = [(name, float(value), text) for name, value, text in
              (("goal", target, "goal"), ("floor", floor, "loss floor")) if value is not None]
    low, high = axis_range(ys + [start], [value for _, value, _ in levels])
    y_ticks = nice_ticks(low, high, count=8)
    last = max(xs + [1.0])
    x_ticks = spin_ticks(last)
    y_labels = [label(t) for t in y_ticks]
    # The tick labels end 8 px left of the frame, clear of the turned axis label.
    left = math.ceil(AXIS_LABEL_X + TEXT / 2 + 4 + max(measure(t, TEXT) for t in y_labels) + 8)
    x0, y0, x1, y1 = left, TOP, width - RIGHT, height - BOTTOM

    def px(x):
        return x0 + x / max(last, 1.0) * (x1 - x0)

    def py(y):
        return y1 - (y - y_ticks[0]) / (y_ticks[-1] - y_ticks[0]) * (y1 - y0)

    balance = money_text(ys[-1] if ys else start, currency)
    played = xs[-1] if xs else 0
    banner = note = None
    if outcome:
        result, final = outcome
        title = (f"{strategy}: {result}, final balance {money_text(final, currency)} "
                 f"after {spins_text(played)}")
        colour = WON if result == "Won" else LOST if float(final) < start or result == "Lost" \
            else PLAYING
        banner = f"Session over: {result} \u2014 close the window to go on"
        if played == 0 and no_spin:
            note = f"No spin was played: {no_spin}"
    else:
        title = (f"{strategy}   balance {balance}   stake {money_text(stake, currency)}   "
                 f"spins {label(played)}")
        colour = PLAYING
    points = [(px(x), py(y)) for x, y in zip(xs, ys)]
    half_width = measure(banner, TITLE) / 2 + 16 if banner else 0
    # The labels sit at the left end, where the curve is still at the start
    # (a won curve ends on the goal line's right end), on the side of their
    # line away from the start unless the frame's edge is too near.  A level
    # beyond the axis is marked at the frame's edge it lies beyond.
    room = TEXT + 6
    placed = []
    for name, value, text in levels:
        inside = y_ticks[0] <= value <= y_ticks[-1]
        y = py(value) if inside else y0 if value > y_ticks[-1] else y1
        away = y - room / 2 - 1 if name == "goal" else y + room / 2 + 1
        if away - TEXT / 2 < y0 or away + TEXT / 2 > y1:
            away = 2 * y - away
        caption = f"{text} {money_text(value, currency)}"
        if not inside:
            caption += " (above the axis)" if y == y0 else " (below the axis)"
        placed.append(Level(name, y, caption, away, inside))
    return Plot(
        width, height, title, (x0, y0, x1, y1),
        [(px(t), label(t)) for t in x_ticks],
        [(py(t), text) for t, text in zip(y_ticks, y_labels)],
        py(start), placed, points, colour, banner,
        banner_place(points, [(x0, x0 + LEVEL_LABEL_X + measure(level.text, TEXT), level.middle)
                              for level in placed], (x0, y0, x1, y1), half_width)
        if banner else None, half_width,
        y_label=f"balance ({currency})" if currency else "balance", note=note,
    )


def banner_place(points, labels, frame, half_width, steps=12):
    """The middle (x, y) of the banner's box, half_width either side and
    BANNER_HALF above and below, inside the frame where the fewest pieces
    of the curve and labels cross it; of equal ones, the nearest the
    frame's middle.  `labels`: (left, right, middle y) of the level labels."""
    x0, y0, x1, y1 = frame
    top, bottom = y0 + BANNER_HALF + 4, y1 - BANNER_HALF - 4
    left, right = x0 + half_width + 8, x1 - half_width - 8
    centre = ((x0 + x1) / 2, (y0 + y1) / 2)
    if bottom <= top or right <= left:
        return centre
    pieces = [(min(a[0], b[0]), max(a[0], b[0]), min(a[1], b[1]), max(a[1], b[1]))
              for a, b in zip(points, points[1:])] or [(x, x, y, y) for x, y in points]

    def crossed(middle):
        x, y = middle
        box = (x - half_width, x + half_width, y - BANNER_HALF, y + BANNER_HALF)
        curve = sum(a <= box[1] and b >= box[0] and c <= box[3] and d >= box[2]
                    for a, b, c, d in pieces)
        return curve + 5 * sum(a <= box[1] and b >= box[0] and box[2] - TEXT <= m <= box[3] + TEXT
                               for a, b, m in labels)

    middles = [(left + (right - left) * i / 4, top + (bottom - top) * j / steps)
               for i in range(5) for j in range(steps + 1)]
    return min(middles, key=lambda m: (crossed(m), abs(m[0] - centre[0]) + abs(m[1] - centre[1])))


def svg_head(width, height, heading, title, x, y):
    """An SVG document's opening: its size, heading, background and title."""
    return [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="{TEXT}">',
        f"<title>{escape(heading)}</title>",
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text class="title" x="{x}" y="{y}" font-size="{TITLE}">{escape(title)}</text>',
    ]


def svg(plot, heading):
    """The plot as an SVG document (text)."""
    x0, y0, x1, y1 = plot.frame
    out = svg_head(plot.width, plot.height, heading, plot.title, x0, y0 - 16)
    for x, text in plot.x_ticks:
        out.append(f'<line class="grid" x1="{x:.1f}" y1="{y0}" x2="{x:.1f}" y2="{y1}" stroke="#e4e4e4"/>')
        out.append(f'<text class="x-tick" x="{x:.1f}" y="{y1 + 18}" text-anchor="middle">{escape(text)}</text>')
    for y, text in plot.y_ticks:
        out.append(f'<line class="grid" x1="{x0}" y1="{y:.1f}" x2="{x1}" y2="{y:.1f}" stroke="#e4e4e4"/>')
        out.append(f'<text class="y-tick" x="{x0 - 8}" y="{y + 4:.1f}" text-anchor="end">{escape(text)}</text>')
    out.append(f'<line class="axis" x1="{x0}" y1="{y1}" x2="{x1}" y2="{y1}" stroke="black"/>')
    out.append(f'<line class="axis" x1="{x0}" y1="{y0}" x2="{x0}" y2="{y1}" stroke="black"/>')
    out.append(f'<text class="axis-label" x="{(x0 + x1) / 2:.1f}" y="{plot.height - 12}" '
               f'text-anchor="middle">{escape(plot.x_label)}</text>')
    out.append(f'<text class="axis-label" x="16" y="{(y0 + y1) / 2:.1f}" text-anchor="middle" '
               f'transform="rotate(-90 16 {(y0 + y1) / 2:.1f})">{escape(plot.y_label)}</text>')
    if plot.start_line is not None:
        out.append(f'<line class="start" x1="{x0}" y1="{plot.start_line:.1f}" x2="{x1}" '
                   f'y2="{plot.start_line:.1f}" stroke="gray" stroke-dasharray="4 4"/>')
    for level in plot.levels:
        colour = LEVEL_COLOURS[level.name]
        if level.inside:
            out.append(f'<line class="{level.name}" x1="{x0}" y1="{level.y:.1f}" x2="{x1}" '
                       f'y2="{level.y:.1f}" stroke="{colour}" stroke-dasharray="8 4"/>')
        else:
            points = " ".join(f"{x:.1f},{y:.1f}" for x, y in edge_mark(plot, level))
            out.append(f'<polygon class="{level.name}-edge" points="{points}" fill="{colour}"/>')
        out.append(f'<text class="{level.name}-label" x="{x0 + LEVEL_LABEL_X}" '
                   f'y="{level.middle + 4:.1f}" fill="{colour}">{escape(level.text)}</text>')
    points = " ".join(f"{x:.1f},{y:.1f}" for x, y in plot.points)
    out.append(f'<polyline class="balance" fill="none" stroke="{plot.colour}" stroke-width="2" '
               f"points={quoteattr(points)}/>")
    if plot.note:
        out.append(f'<text class="note" x="{(x0 + x1) / 2:.1f}" y="{note_y(plot) + 4:.1f}" '
                   f'text-anchor="middle">{escape(plot.note)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


LEVEL_COLOURS = {"goal": WON, "floor": LOST}
LEVEL_LABEL_X = 6        # from the frame's left edge


def edge_mark(plot, level):
    """The triangle outside the frame's edge that points to a level beyond
    the axis, above the start of its label."""
    left = plot.frame[0] + LEVEL_LABEL_X
    outwards = -7 if level.y == plot.frame[1] else 7
    return [(left, level.y), (left + 10, level.y), (left + 5, level.y + outwards)]


def note_y(plot):
    """The middle of the note on a session with no spin: three lines above
    the start's point, or below it where the frame's top is too near."""
    y0 = plot.frame[1]
    start = plot.start_line
    return start - 3 * TEXT if start - 3 * TEXT > y0 + 2 * TEXT else start + 3 * TEXT
