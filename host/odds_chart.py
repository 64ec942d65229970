"""The chart of the candidates: the chance of reaching the goal against the
base unit, the exact chance as a point and the 10000-session estimate as a
bar over its 95 % interval, for the SVG file and the window alike."""

from dataclasses import dataclass, field
from xml.sax.saxutils import escape

from plot import TEXT, TITLE, estimated_width, label, svg_head

LEFT, RIGHT, BOTTOM = 64, 24, 56
ROW = 18                  # from one line of the heading to the next
EXACT, ESTIMATE, BEST = "#1f4e9c", "#b06000", "#1a7f37"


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
    bars: list = field(default_factory=list)       # (x, y low, y estimate, y high)
    legend: list = field(default_factory=list)     # (kind, marker x, text x, y, text)


LEGEND = (("exact", "exact chance"), ("estimate", "estimate, 10000 sessions, with its 95% interval"))


def layout(rows, balance, goal, max_loss, best=None, width=800, height=320,
           measure=estimated_width):
    """`rows`: the table's rows (estimates.Row); `best`: the exactly best base
    unit; `measure(text, size)`: a text's width in pixels."""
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
    legend, x = [], x0
    for kind, text in LEGEND:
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
        if row.exact is not None:
            chart.points.append((x - 5, py(100 * row.exact.goal_reached)))
        if row.interval is not None:
            low, high = row.interval
            chart.bars.append((x + 5, py(low), py(row.percentage), py(high)))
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
    out.append(f'<line class="axis" x1="{x0}" y1="{y1}" x2="{x1}" y2="{y1}" stroke="black"/>')
    out.append(f'<line class="axis" x1="{x0}" y1="{y0}" x2="{x0}" y2="{y1}" stroke="black"/>')
    for x, text, best in chart.x_labels:
        weight = f' font-weight="bold" fill="{BEST}"' if best else ""
        out.append(f'<text class="x-tick{" best" if best else ""}" x="{x:.1f}" y="{y1 + 18}" '
                   f'text-anchor="middle"{weight}>{escape(text)}</text>')
    out.append(f'<text class="axis-label" x="{(x0 + x1) / 2:.1f}" y="{chart.height - 12}" '
               f'text-anchor="middle">base unit (green: the exactly best)</text>')
    for x, low, estimate, high in chart.bars:
        out.append(f'<line class="interval" x1="{x:.1f}" y1="{low:.1f}" x2="{x:.1f}" '
                   f'y2="{high:.1f}" stroke="{ESTIMATE}" stroke-width="2"/>')
        out.append(f'<line class="estimate" x1="{x - 4:.1f}" y1="{estimate:.1f}" '
                   f'x2="{x + 4:.1f}" y2="{estimate:.1f}" stroke="{ESTIMATE}" stroke-width="2"/>')
    for x, y in chart.points:
        out.append(f'<circle class="exact" cx="{x:.1f}" cy="{y:.1f}" r="4" fill="{EXACT}"/>')
    for kind, marker, x, y, text in chart.legend:
        if kind == "exact":
            out.append(f'<circle class="legend" cx="{marker}" cy="{y}" r="4" fill="{EXACT}"/>')
        else:
            out.append(f'<line class="legend" x1="{marker}" y1="{y - 6}" x2="{marker}" '
                       f'y2="{y + 6}" stroke="{ESTIMATE}" stroke-width="2"/>')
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
    for y, text in chart.y_ticks:
        canvas.create_line(x0, y, x1, y, fill="#e4e4e4")
        canvas.create_text(x0 - 8, y, text=text, anchor="e", font=text_font)
    canvas.create_line(x0, y1, x1, y1)
    canvas.create_line(x0, y0, x0, y1)
    for x, text, best in chart.x_labels:
        canvas.create_text(x, y1 + 14, text=text, fill=BEST if best else "black",
                           tags="best" if best else "x-tick",
                           font=fonts.get("bold", text_font) if best else text_font)
    canvas.create_text((x0 + x1) / 2, chart.height - 14, text="base unit (green: the exactly best)",
                       font=text_font)
    for x, low, estimate, high in chart.bars:
        canvas.create_line(x, low, x, high, fill=ESTIMATE, width=2, tags="interval")
        canvas.create_line(x - 4, estimate, x + 4, estimate, fill=ESTIMATE, width=2,
                           tags="estimate")
    for x, y in chart.points:
        canvas.create_oval(x - 4, y - 4, x + 4, y + 4, fill=EXACT, outline="", tags="exact")
    for kind, marker, x, y, text in chart.legend:
        if kind == "exact":
            canvas.create_oval(marker - 4, y - 4, marker + 4, y + 4, fill=EXACT, outline="",
                               tags="legend")
        else:
            canvas.create_line(marker, y - 6, marker, y + 6, fill=ESTIMATE, width=2, tags="legend")
        canvas.create_text(x, y, text=text, anchor="w", font=text_font, tags="legend")
