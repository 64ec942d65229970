"""The drawing of the balance curve, shared by the live window and the SVG
file: the frame, the axes with their ticks, the starting balance line, the
curve and the caption, all in pixels of a width x height picture."""

import math
from dataclasses import dataclass, field

LEFT, RIGHT, TOP, BOTTOM = 72, 24, 44, 52


@dataclass
class Plot:
    width: int
    height: int
    title: str                        # strategy and figures, above the frame
    frame: tuple                      # x0, y0, x1, y1
    x_ticks: list = field(default_factory=list)   # (x, label)
    y_ticks: list = field(default_factory=list)   # (y, label)
    start_line: float | None = None   # y of the starting balance
    points: list = field(default_factory=list)    # (x, y) of the curve
    x_label: str = "spin"
    y_label: str = "balance"


def label(value):
    """A number as a tick or caption shows it: no needless decimals."""
    if float(value).is_integer():
        return str(int(value))
    return f"{value:.2f}".rstrip("0").rstrip(".")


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


def layout(strategy, spins, balances, stake, initial_balance, width=800, height=450):
    xs = [float(x) for x in spins]
    ys = [float(y) for y in balances]
    start = float(initial_balance)
    x_ticks = nice_ticks(0, max(xs + [1.0]))
    y_ticks = nice_ticks(min(ys + [start]), max(ys + [start]))
    x0, y0, x1, y1 = LEFT, TOP, width - RIGHT, height - BOTTOM

    def px(x):
        return x0 + (x - x_ticks[0]) / (x_ticks[-1] - x_ticks[0]) * (x1 - x0)

    def py(y):
        return y1 - (y - y_ticks[0]) / (y_ticks[-1] - y_ticks[0]) * (y1 - y0)

    balance = label(ys[-1]) if ys else label(start)
    title = f"{strategy}   balance {balance}   stake {label(stake)}   spins {label(xs[-1]) if xs else 0}"
    return Plot(
        width, height, title, (x0, y0, x1, y1),
        [(px(t), label(t)) for t in x_ticks],
        [(py(t), label(t)) for t in y_ticks],
        py(start),
        [(px(x), py(y)) for x, y in zip(xs, ys)],
    )


def svg(plot, heading):
    """The plot as an SVG document (text)."""
    from xml.sax.saxutils import escape, quoteattr

    x0, y0, x1, y1 = plot.frame
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{plot.width}" height="{plot.height}" '
        f'viewBox="0 0 {plot.width} {plot.height}" font-family="sans-serif" font-size="12">',
        f"<title>{escape(heading)}</title>",
        f'<rect width="{plot.width}" height="{plot.height}" fill="white"/>',
        f'<text x="{x0}" y="{y0 - 16}" font-size="14">{escape(plot.title)}</text>',
    ]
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
    points = " ".join(f"{x:.1f},{y:.1f}" for x, y in plot.points)
    out.append(f'<polyline class="balance" fill="none" stroke="#1a7f37" stroke-width="2" '
               f"points={quoteattr(points)}/>")
    out.append("</svg>")
    return "\n".join(out) + "\n"
