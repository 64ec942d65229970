"""The chart of the candidates: the chance of reaching the goal against the
base unit, the exact chance as a point and the 10000-session estimate as a
bar over its 95 % interval, for the SVG file and the window alike."""

from dataclasses import dataclass, field
from xml.sax.saxutils import escape

from plot import TEXT, TITLE, estimated_width, label, svg_head

LEFT, RIGHT, BOTTOM = 64, 24, 70
ROW = 18                  # from one line of the heading to the next
EXACT, ESTIMATE, BEST = "#1f4e9c", "#b06000", "#1a7f37"
PLAYED = "#e8eefa"        # the band behind the base unit played
BAR_HALF = 5              # half the width of an interval's bar
BAR_FILL = "#e3c7a6"      # the estimate's colour at 35 %, on white, for Tk
BAR_LEAST = 6             # the least height of a bar, so that a narrow interval shows


@dataclass
class Chart:
    width: int
    height: int
    title: str
    frame: tuple                                   # x0, y0, x1, y1
    title_lines: list = field(default_factory=list)   # (y, text): the title, wrapped to fit
    y_ticks: list = field(default_factory=list)    # (y, label)
    x_labels: list = field(default_factory=list)   # (x, label, is the exactly best)
    points: list = field(default_factory=list)     # (x, y) of an exact chance
    live: list = field(default_factory=list)       # (x, y) of "Won" at this table
    bars: list = field(default_factory=list)       # (x, y low, y estimate, y high)
    unsolved: list = field(default_factory=list)   # (x, y) of an estimate with no exact chance
    played: tuple | None = None                    # x0, x1 of the played base unit's band
    x_notes: list = field(default_factory=list)    # (x, y, text) under a base unit
    legend: list = field(default_factory=list)     # (kind, marker x, text x, y, text)


LEGEND = (("exact", "exact chance"), ("estimate", "estimate, 10000 sessions, with its 95% interval"))
LIVE_LEGEND = ("live", "\"Won\" at this table")
LIVE = "#7b1fa2"          # the live session's chance, a diamond
UNSOLVED_LEGEND = ("unsolved", "no exact chance: too many states to solve here")
PLAYED_LEGEND = ("played", "the base unit played")


def layout(rows, balance, goal, max_loss, best=None, width=800, height=320,
           measure=estimated_width, played=None):
    """`rows`: the table's rows (estimates.Row), the table's own candidates
    first, then one it does not offer if that is the one played; `best`: the
    exactly best base unit; `played`: the base unit played; `measure(text,
    size)`: a text's width in pixels."""
    x0, x1 = LEFT, width - RIGHT
    title = (f"Chance of reaching the goal by base unit: balance {label(balance)}, "
             f"goal {label(goal)}, loss limit {label(max_loss)}")
    lines = [title]
    if measure(title, TITLE) > x1 - x0:
        head, tail = title.split(": ", 1)
        lines = [head + ":", tail]
    y = 22
    title_lines = []
    for text in lines:
        title_lines.append((y, text))
        y += ROW
    # The legend from the left, a second row for its second entry if need be.
    entries = list(LEGEND)
    if any(row.live_odds is not None for row in rows):
        entries.insert(1, LIVE_LEGEND)
    if any(row.unsolved_states is not None and row.interval is not None for row in rows):
        entries.append(UNSOLVED_LEGEND)
    if played is not None:
        entries.append(PLAYED_LEGEND)
    legend, x = [], x0
    for kind, text in entries:
        needed = 12 + measure(text, TEXT)
        if x > x0 and x + needed > x1:
            x, y = x0, y + ROW
        legend.append((kind, x + 4, x + 12, y, text))
        x += needed + 20
    y0, y1 = y + 16, height - BOTTOM
    slot = (x1 - x0) / max(len(rows), 1)

    def py(percent):
        return y1 - percent / 100 * (y1 - y0)

    chart = Chart(width, height, title, (x0, y0, x1, y1), title_lines, legend=legend)
    chart.y_ticks = [(py(p), f"{p} %") for p in range(0, 101, 20)]
    for index, row in enumerate(rows):
        x = x0 + slot * (index + 0.5)
        chart.x_labels.append((x, label(row.base_unit), best is not None and row.base_unit == best))
        if played is not None and row.base_unit == played and chart.played is None:
            chart.played = (x - slot / 2 + 2, x + slot / 2 - 2)
            chart.x_notes.append((x, y1 + 32, "played"))
            if not row.offered:
                chart.x_notes.append((x, y1 + 46, "not offered"))
        if row.exact is not None:
            chart.points.append((x - 10, py(100 * row.exact.goal_reached)))
        if row.live_odds is not None:
            chart.live.append((x - 1, py(100 * row.live_odds.won)))
        if row.interval is not None:
            low, high = row.interval
            low, high = py(low), py(high)
            if low - high < BAR_LEAST:
                middle = (low + high) / 2
                low, high = middle + BAR_LEAST / 2, middle - BAR_LEAST / 2
            chart.bars.append((x + 9, low, py(row.percentage), high))
            if row.exact is None and row.unsolved_states is not None:
                chart.unsolved.append((x - 10, py(row.percentage)))
    return chart


def svg(chart):
    x0, y0, x1, y1 = chart.frame
    (y, first), *more = chart.title_lines
    out = svg_head(chart.width, chart.height, chart.title, first, x0, y)
    for y, text in more:
        out.append(f'<text class="title" x="{x0}" y="{y}" font-size="{TITLE}">{escape(text)}</text>')
    for y, text in chart.y_ticks:
        out.append(f'<line class="grid" x1="{x0}" y1="{y:.1f}" x2="{x1}" y2="{y:.1f}" stroke="#e4e4e4"/>')
        out.append(f'<text class="y-tick" x="{x0 - 8}" y="{y + 4:.1f}" text-anchor="end">{escape(text)}</text>')
    if chart.played:
        left, right = chart.played
        out.append(f'<rect class="played" x="{left:.1f}" y="{y0}" width="{right - left:.1f}" '
                   f'height="{y1 - y0}" fill="{PLAYED}"/>')
    out.append(f'<line class="axis" x1="{x0}" y1="{y1}" x2="{x1}" y2="{y1}" stroke="black"/>')
    out.append(f'<line class="axis" x1="{x0}" y1="{y0}" x2="{x0}" y2="{y1}" stroke="black"/>')
    for x, y, text in chart.x_notes:
        out.append(f'<text class="x-note" x="{x:.1f}" y="{y}" text-anchor="middle">'
                   f'{escape(text)}</text>')
    for x, text, best in chart.x_labels:
        weight = f' font-weight="bold" fill="{BEST}"' if best else ""
        out.append(f'<text class="x-tick{" best" if best else ""}" x="{x:.1f}" y="{y1 + 18}" '
                   f'text-anchor="middle"{weight}>{escape(text)}</text>')
    out.append(f'<text class="axis-label" x="{(x0 + x1) / 2:.1f}" y="{chart.height - 12}" '
               f'text-anchor="middle">base unit (green: the exactly best)</text>')
    for x, low, estimate, high in chart.bars:
        out.append(f'<rect class="interval" x="{x - BAR_HALF:.1f}" y="{high:.1f}" '
                   f'width="{2 * BAR_HALF}" height="{low - high:.1f}" fill="{ESTIMATE}" '
                   f'fill-opacity="0.35" stroke="{ESTIMATE}"/>')
        out.append(f'<line class="estimate" x1="{x - BAR_HALF - 2:.1f}" y1="{estimate:.1f}" '
                   f'x2="{x + BAR_HALF + 2:.1f}" y2="{estimate:.1f}" stroke="{ESTIMATE}" '
                   f'stroke-width="2"/>')
    for x, y in chart.points:
        out.append(f'<circle class="exact" cx="{x:.1f}" cy="{y:.1f}" r="4" fill="{EXACT}"/>')
    for x, y in chart.live:
        out.append(f'<polygon class="live" points="{diamond(x, y)}" fill="{LIVE}"/>')
    for x, y in chart.unsolved:
        out.append(f'<circle class="unsolved" cx="{x:.1f}" cy="{y:.1f}" r="4" fill="white" '
                   f'stroke="{EXACT}" stroke-width="1.5"/>')
    for kind, marker, x, y, text in chart.legend:
        if kind == "exact":
            out.append(f'<circle class="legend" cx="{marker}" cy="{y}" r="4" fill="{EXACT}"/>')
        elif kind == "live":
            out.append(f'<polygon class="legend" points="{diamond(marker, y)}" fill="{LIVE}"/>')
        elif kind == "unsolved":
            out.append(f'<circle class="legend" cx="{marker}" cy="{y}" r="4" fill="white" '
                       f'stroke="{EXACT}" stroke-width="1.5"/>')
        elif kind == "played":
            out.append(f'<rect class="legend" x="{marker - 5}" y="{y - 6}" width="10" '
                       f'height="12" fill="{PLAYED}" stroke="#9db0d8"/>')
        else:
            out.append(f'<rect class="legend" x="{marker - BAR_HALF}" y="{y - 6}" '
                       f'width="{2 * BAR_HALF}" height="12" fill="{ESTIMATE}" '
                       f'fill-opacity="0.35" stroke="{ESTIMATE}"/>')
        out.append(f'<text class="legend" x="{x:.1f}" y="{y + 4}">{escape(text)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def draw(canvas, chart, fonts=None):
    """The chart on a Tk canvas; `fonts` by pixel size, those the layout
    measured, and "bold" for the best base unit."""
    fonts = fonts or {}
    text_font = fonts.get(TEXT, ("TkDefaultFont", -TEXT))
    x0, y0, x1, y1 = chart.frame
    for y, text in chart.title_lines:
        canvas.create_text(x0, y, text=text, anchor="w", font=fonts.get(TITLE, ("TkDefaultFont", -TITLE)),
                           tags="title")
    if chart.played:
        left, right = chart.played
        canvas.create_rectangle(left, y0, right, y1, fill=PLAYED, outline="", tags="played")
    for y, text in chart.y_ticks:
        canvas.create_line(x0, y, x1, y, fill="#e4e4e4")
        canvas.create_text(x0 - 8, y, text=text, anchor="e", font=text_font)
    canvas.create_line(x0, y1, x1, y1)
    canvas.create_line(x0, y0, x0, y1)
    for x, y, text in chart.x_notes:
        canvas.create_text(x, y - 4, text=text, font=text_font, tags="x-note")
    for x, text, best in chart.x_labels:
        canvas.create_text(x, y1 + 14, text=text, fill=BEST if best else "black",
                           tags="best" if best else "x-tick",
                           font=fonts.get("bold", text_font) if best else text_font)
    canvas.create_text((x0 + x1) / 2, chart.height - 14, text="base unit (green: the exactly best)",
                       font=text_font)
    for x, low, estimate, high in chart.bars:
        canvas.create_rectangle(x - BAR_HALF, high, x + BAR_HALF, low, fill=BAR_FILL,
                                outline=ESTIMATE, tags="interval")
        canvas.create_line(x - BAR_HALF - 2, estimate, x + BAR_HALF + 2, estimate,
                           fill=ESTIMATE, width=2, tags="estimate")
    for x, y in chart.points:
        canvas.create_oval(x - 4, y - 4, x + 4, y + 4, fill=EXACT, outline="", tags="exact")
    for x, y in chart.live:
        canvas.create_polygon(*diamond_points(x, y), fill=LIVE, outline="", tags="live")
    for x, y in chart.unsolved:
        canvas.create_oval(x - 4, y - 4, x + 4, y + 4, fill="white", outline=EXACT, width=1.5,
                           tags="unsolved")
    for kind, marker, x, y, text in chart.legend:
        if kind == "exact":
            canvas.create_oval(marker - 4, y - 4, marker + 4, y + 4, fill=EXACT, outline="",
                               tags="legend")
        elif kind == "live":
            canvas.create_polygon(*diamond_points(marker, y), fill=LIVE, outline="",
                                  tags="legend")
        elif kind == "unsolved":
            canvas.create_oval(marker - 4, y - 4, marker + 4, y + 4, fill="white",
                               outline=EXACT, width=1.5, tags="legend")
        elif kind == "played":
            canvas.create_rectangle(marker - 5, y - 6, marker + 5, y + 6, fill=PLAYED,
                                    outline="#9db0d8", tags="legend")
        else:
            canvas.create_rectangle(marker - BAR_HALF, y - 6, marker + BAR_HALF, y + 6,
                                    fill=BAR_FILL, outline=ESTIMATE, tags="legend")
        canvas.create_text(x, y, text=text, anchor="w", font=text_font, tags="legend")


def diamond_points(x, y, r=5):
    return (x, y - r, x + r, y, x, y + r, x - r, y)


def diamond(x, y):
    """A diamond's points as an SVG attribute."""
    c = diamond_points(x, y)
    return " ".join(f"{a:.1f},{b:.1f}" for a, b in zip(c[::2], c[1::2]))
