"""The risk curve of the base unit played: as the loss limit varies, the
chance of reaching the goal (above) and the expected profit (below), of
the progression and of the best plan of one bet a spin at the same table,
with the loss limit played marked."""

from estimates import known
from figure import TITLE, Figure
from plot import label, money_text, nice_ticks

LEFT, RIGHT, TOP, BOTTOM = 64, 24, 84, 44
GAP = 26                  # between the two panels, for the upper one's labels
LINE = 15
TARNIX, CEILING, PLAYED = "#1f4e9c", "#1a7f37", "#b06000"


def layout(points, balance, played_max_loss, base_unit, currency=None, live=True,
           width=480, height=385):
    """`points`: estimates.RiskPoint, by ascending loss limit; `live`: the
    progression's points are the session's at this table (else the
    simulator's)."""
    figure = Figure(width, height, f"Risk curve at base unit {label(base_unit)}")
    x0, x1 = LEFT, width - RIGHT
    figure.text(x0, 18, f"Risk curve at base unit {label(base_unit)}: by the loss limit",
                "title", anchor="w", size=TITLE)
    whose = "at this table" if live else "by the simulator's rules"
    legend = [(TARNIX, f"blue: Tarnix at base unit {label(base_unit)}, {whose}"),
              (CEILING, "green: the best plan of one bet a spin, dashed its ceiling"),
              (PLAYED, "orange: the loss limit played")]
    for row, (colour, text) in enumerate(legend):
        figure.text(x0, 36 + row * LINE, text, "legend", anchor="w", fill=colour)
    limits = [float(point.max_loss) for point in points]
    if not limits:
        return figure
    x_ticks = nice_ticks(0, max(limits + [float(played_max_loss)]), count=5)

    def px(value):
        return x0 + float(value) / x_ticks[-1] * (x1 - x0)

    middle = TOP + (height - BOTTOM - TOP) / 2
    chance_panel = (TOP, middle - GAP / 2)
    profit_panel = (middle + GAP / 2, height - BOTTOM)
    tarnix_chance = [(p.max_loss, p.chance()) for p in points]
    ceiling_upper = [(p.max_loss, known(p.ceiling) and known(p.ceiling).upper) for p in points]
    ceiling_lower = [(p.max_loss, known(p.ceiling) and known(p.ceiling).lower) for p in points]
    panel(figure, px, x0, x1, chance_panel, [0, 0.25, 0.5, 0.75, 1.0],
          lambda v: f"{100 * v:.0f} %", "chance",
          [(tarnix_chance, TARNIX, None), (ceiling_lower, CEILING, None),
           (ceiling_upper, CEILING, (6, 3))], played_max_loss)
    tarnix_profit = [(p.max_loss, p.profit(balance)) for p in points]
    ceiling_profit = [(p.max_loss, known(p.ceiling) and -known(p.ceiling).mean_loss)
                      for p in points]
    values = [v for _, v in tarnix_profit + ceiling_profit if v is not None] or [0]
    panel(figure, px, x0, x1, profit_panel, nice_ticks(min(values + [0]), max(values + [0]), count=4),
          lambda v: label(v), "profit", [(tarnix_profit, TARNIX, None),
                                         (ceiling_profit, CEILING, None)], played_max_loss)
    for tick in x_ticks:
        figure.text(px(tick), height - BOTTOM + 12, label(tick), "x-tick")
    figure.text((x0 + x1) / 2, height - 12, f"loss limit ({currency})" if currency
                else "loss limit", "axis-label")
    figure.text(12, sum(chance_panel) / 2, "goal reached", "axis-label", turned=True)
    figure.text(12, sum(profit_panel) / 2, "exp. profit", "axis-label", turned=True)
    played = next((p for p in points if p.max_loss == played_max_loss), None)
    if played is not None and played.chance() is not None:
        figure.text(x1, chance_panel[1] + GAP / 2, f"at the limit played: {100 * played.chance():.2f} %, "
                    f"{money_text(round(played.profit(balance), 2), currency)}", "played-figures",
                    anchor="e", fill=PLAYED)
    return figure


def panel(figure, px, x0, x1, span, ticks, tick_label, cls, curves, played_max_loss):
    """One panel: its grid, axes and curves between x0 and x1 and y `span`,
    on `ticks`; `curves`: (points, colour, dash) with None where unknown."""
    top, bottom = span

    def py(value):
        return bottom - (value - ticks[0]) / (ticks[-1] - ticks[0]) * (bottom - top)

    for tick in ticks:
        figure.line(x0, py(tick), x1, py(tick), "grid", stroke="#e4e4e4")
        figure.text(x0 - 6, py(tick), tick_label(tick), f"{cls}-tick", anchor="e")
    if ticks[0] < 0 < ticks[-1]:
        figure.line(x0, py(0), x1, py(0), "zero", stroke="gray")
    figure.line(x0, bottom, x1, bottom, "axis")
    figure.line(x0, top, x0, bottom, "axis")
    figure.line(px(played_max_loss), top, px(played_max_loss), bottom, "played",
                stroke=PLAYED, width=2)
    for points, colour, dash in curves:
        known_points = [(px(x), py(y)) for x, y in points if y is not None]
        kind = "ceiling" if colour == CEILING else "tarnix"
        name = f"{cls}-{kind}" + ("-bound" if dash else "")
        if len(known_points) > 1:
            figure.polyline(known_points, name, stroke=colour, width=2, dash=dash)
        if colour == TARNIX:
            for x, y in known_points:
                figure.circle(x, y, 2.5, name, fill=colour)

