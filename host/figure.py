"""A picture laid out once as a list of shapes in pixels, then written as
an SVG document or put on a Tk canvas, so that the file and the window
show the same thing.  Each shape's class in the SVG is its tag on the
canvas."""

from dataclasses import dataclass, field
from xml.sax.saxutils import escape, quoteattr

from plot import TEXT, TITLE

# The SVG's anchors by Tk's, for a text placed by the middle of its height.
ANCHORS = {"w": "start", "center": "middle", "e": "end"}


@dataclass
class Shape:
    kind: str                 # line, polyline, polygon, rect, circle or text
    coords: tuple             # x, y pairs; a rect's corners; a circle's centre and radius
    cls: str = ""
    stroke: str | None = None
    fill: str | None = None
    width: float = 1
    dash: tuple | None = None
    text: str = ""
    size: int = TEXT
    anchor: str = "center"    # w, center or e: where x is on the text
    bold: bool = False
    turned: bool = False      # read from the bottom up


@dataclass
class Figure:
    width: int
    height: int
    heading: str              # the SVG's title
    shapes: list = field(default_factory=list)

    def add(self, kind, coords, cls="", **options):
        self.shapes.append(Shape(kind, tuple(coords), cls, **options))

    def line(self, x0, y0, x1, y1, cls="", stroke="black", **options):
        self.add("line", (x0, y0, x1, y1), cls, stroke=stroke, **options)

    def polyline(self, points, cls="", stroke="black", **options):
        self.add("polyline", [c for point in points for c in point], cls, stroke=stroke,
                 **options)

    def rect(self, x0, y0, x1, y1, cls="", **options):
        self.add("rect", (x0, y0, x1, y1), cls, **options)

    def circle(self, x, y, r, cls="", **options):
        self.add("circle", (x, y, r), cls, **options)

    def polygon(self, points, cls="", **options):
        self.add("polygon", [c for point in points for c in point], cls, **options)

    def text(self, x, y, text, cls="", **options):
        self.add("text", (x, y), cls, text=text, **options)

    def of_class(self, cls):
        return [shape for shape in self.shapes if shape.cls == cls]


def _points(coords):
    return " ".join(f"{x:.1f},{y:.1f}" for x, y in zip(coords[::2], coords[1::2]))


def _paint(shape):
    parts = [f'stroke="{shape.stroke}"' if shape.stroke else "",
             f'fill="{shape.fill}"' if shape.fill else 'fill="none"',
             f'stroke-width="{shape.width}"' if shape.stroke and shape.width != 1 else "",
             f'stroke-dasharray="{" ".join(map(str, shape.dash))}"' if shape.dash else ""]
    return " ".join(part for part in parts if part)


def svg_element(shape):
    cls = f'class="{shape.cls}" ' if shape.cls else ""
    c = shape.coords
    if shape.kind == "line":
        return (f'<line {cls}x1="{c[0]:.1f}" y1="{c[1]:.1f}" x2="{c[2]:.1f}" y2="{c[3]:.1f}" '
                f'{_paint(shape)}/>')
    if shape.kind in ("polyline", "polygon"):
        return f"<{shape.kind} {cls}points={quoteattr(_points(c))} {_paint(shape)}/>"
    if shape.kind == "rect":
        return (f'<rect {cls}x="{c[0]:.1f}" y="{c[1]:.1f}" width="{c[2] - c[0]:.1f}" '
                f'height="{c[3] - c[1]:.1f}" {_paint(shape)}/>')
    if shape.kind == "circle":
        return f'<circle {cls}cx="{c[0]:.1f}" cy="{c[1]:.1f}" r="{c[2]}" {_paint(shape)}/>'
    # A text's y is the middle of its height; the SVG places the baseline.
    x, y = c
    base = y + 0.35 * shape.size
    options = [f'text-anchor="{ANCHORS[shape.anchor]}"' if shape.anchor != "w" else "",
               f'font-size="{shape.size}"' if shape.size != TEXT else "",
               'font-weight="bold"' if shape.bold else "",
               f'fill="{shape.fill}"' if shape.fill else "",
               f'transform="rotate(-90 {x:.1f} {y:.1f})"' if shape.turned else ""]
    attributes = "".join(f" {option}" for option in options if option)
    return f'<text {cls}x="{x:.1f}" y="{base:.1f}"{attributes}>{escape(shape.text)}</text>'



def svg(figure):
    """The figure as an SVG document (text)."""
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{figure.width}" '
           f'height="{figure.height}" viewBox="0 0 {figure.width} {figure.height}" '
           f'font-family="sans-serif" font-size="{TEXT}">',
           f"<title>{escape(figure.heading)}</title>",
           f'<rect width="{figure.width}" height="{figure.height}" fill="white"/>']
    out += [svg_element(shape) for shape in figure.shapes]
    out.append("</svg>")
    return "\n".join(out) + "\n"


def draw(canvas, figure, fonts=None):
    """The figure on a Tk canvas; `fonts` by pixel size (those the layout
    measured) and "bold"."""
    fonts = fonts or {}
    for shape in figure.shapes:
        c = shape.coords
        tags = shape.cls or ()
        if shape.kind == "line":
            canvas.create_line(*c, fill=shape.stroke, width=shape.width, dash=shape.dash or (),
                               tags=tags)
        elif shape.kind == "polyline":
            if len(c) >= 4:
                canvas.create_line(*c, fill=shape.stroke, width=shape.width,
                                   dash=shape.dash or (), tags=tags)
        elif shape.kind == "polygon":
            canvas.create_polygon(*c, fill=shape.fill or "", outline=shape.stroke or "",
                                  tags=tags)
        elif shape.kind == "rect":
            canvas.create_rectangle(*c, fill=shape.fill or "", outline=shape.stroke or "",
                                    tags=tags)
        elif shape.kind == "circle":
            x, y, r = c
            canvas.create_oval(x - r, y - r, x + r, y + r, fill=shape.fill or "",
                               outline=shape.stroke or "", tags=tags)
        else:
            font = fonts.get("bold" if shape.bold else shape.size,
                             ("TkDefaultFont", -shape.size))
            canvas.create_text(*c, text=shape.text, anchor=shape.anchor, fill=shape.fill or "black",
                               font=font, angle=90 if shape.turned else 0, tags=tags)

