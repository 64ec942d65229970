"""The live graph: the session's balance curve, its axes and the current
stake, in a Tk window that the session redraws at every betting step.

With no display (or with `use_window` set false) there is no window; the
curve is written as an SVG file when the session hands over the thread, and
`run` returns at once.  With a window the SVG is written as well, the window
shows that the session is over, and `run` returns when the user closes it.

The strategy's calls carry no context: the host that starts a session names
it with begin_session(session).  The session has its id (the SVG's name),
`graphs_folder` (where the SVG goes), `window` (whether to open one), the
goal and loss floor balances drawn as lines, its currency, `outcome()` once
the session's record is kept, `why_no_spin()` for a session over with no
spin, `chart` (the odds chart below the curve, if any: chart(width, height,
measure) lays out an odds_chart.Chart), `pictures` (beside them, each
picture(width, height) lays out a figure.Figure), and `over(graph)`, which prints the
end of the session before the window waits for the user.
"""

import base64
import struct
import sys
from datetime import datetime
from pathlib import Path

import figure
import files
import odds_chart
import plot

HOST_FOLDER = Path(__file__).resolve().parent

# Without a session named by the host, a graph opens a window where it can
# and saves its SVG here.
use_window = True
output_folder = HOST_FOLDER / "data" / "graphs"
session = None       # the host's session being played, if it says
graphs = []          # every graph of this process, the latest last


def begin_session(played):
    """Graphs from now on belong to the session `played`."""
    global session
    session = played


class LiveGraph:
    def __init__(self, title, strategy, icon_path, initial_balance):
        self.title = title
        self.strategy = strategy
        self.initial_balance = initial_balance
        self.icon_path = HOST_FOLDER / icon_path
        self.spins, self.balances, self.stake = [], [], 0
        self.outcome = None
        self.session = session
        self.svg_path = None
        self.window = _Window.open(title, self.icon_path, self._draw,
                                   getattr(session, "chart", None),
                                   getattr(session, "pictures", ())) \
            if getattr(session, "window", use_window) else None
        graphs.append(self)

    def update_graph(self, strategy, spins, balances, stake):
        # The session's own lists: they grow between calls.
        self.strategy, self.spins, self.balances, self.stake = strategy, spins, balances, stake
        if self.window:
            self.window.redraw()

    def keep_alive(self):
        if self.window:
            self.window.service()

    def run(self):
        if self.session:
            self.outcome = self.session.outcome()
        self.svg_path = self.save_svg()
        if self.session:
            self.session.over(self)
        if self.window and self.window.alive:
            if self.outcome:
                self.window.retitle(f"{self.title}: {self.outcome[0]}")
            self.window.redraw()
            print(f"[Live_Graph] the session is over: close the '{self.title}' window to go on",
                  flush=True)
            self.window.wait_until_closed()

    def plot(self, width=800, height=450, measure=plot.estimated_width):
        s = self.session
        return plot.layout(self.strategy, self.spins, self.balances, self.stake,
                           self.initial_balance, width, height,
                           target=s.target if s else None, floor=s.floor if s else None,
                           outcome=self.outcome, measure=measure,
                           currency=getattr(s, "currency", None),
                           no_spin=s.why_no_spin() if self.outcome and hasattr(s, "why_no_spin")
                           else None)

    def save_svg(self):
        folder = Path(getattr(self.session, "graphs_folder", output_folder))
        if self.session:
            stem = self.session.id
        else:
            stem = "".join(c if c.isalnum() else "_" for c in self.title)
            stem += datetime.now().strftime("-%Y%m%d-%H%M%S")
        return files.write_new(folder, stem, ".svg",
                               plot.svg(self.plot(), f"{self.title}: {self.strategy}"))

    def _draw(self, canvas, width, height, fonts):
        _draw_plot(canvas, self.plot(width, height, _measure(fonts)), fonts)


class _Window:
    """A Tk window with one canvas; it redraws itself when resized."""

    @classmethod
    def open(cls, title, icon_path, draw, chart=None, pictures=()):
        try:
            import tkinter
            root = tkinter.Tk()
        except Exception:        # no tkinter, or no display to open a window on
            return None
        return cls(tkinter, root, title, icon_path, draw, chart, pictures)

    def __init__(self, tkinter, root, title, icon_path, draw, chart=None, pictures=()):
        from tkinter import font
        self.tk, self.root, self.draw, self.chart = tkinter, root, draw, chart
        self.alive = True
        self.ticking = None
        root.title(title)
        self.icon_set = _set_icon(tkinter, root, icon_path)
        # The sizes in pixels the SVG file has, in the family Tk draws with,
        # so that the layout measures the very text drawn.
        family = font.nametofont("TkDefaultFont", root=root).actual("family")
        self.fonts = {size: font.Font(root=root, family=family, size=-size)
                      for size in (plot.TEXT, plot.TITLE)}
        self.fonts["bold"] = font.Font(root=root, family=family, size=-plot.TEXT, weight="bold")
        # The curve above the chart on the left; the pictures of the base
        # unit played one above the other on the right, as high together.
        root.columnconfigure(0, weight=5)
        root.rowconfigure(0, weight=1)
        self.canvas = tkinter.Canvas(root, width=800, height=450, background="white",
                                     highlightthickness=0)
        self.canvas.grid(row=0, column=0, sticky="nsew")
        self.canvas.bind("<Configure>", lambda event: self.redraw())
        self.chart_canvas = None
        if chart is not None:
            self.chart_canvas = tkinter.Canvas(root, width=800, height=320,
                                               background="white", highlightthickness=0)
            self.chart_canvas.grid(row=1, column=0, sticky="ew")
            self.chart_canvas.bind("<Configure>", lambda event: self.redraw_chart())
            self.redraw_chart()
        self.pictures = []
        if pictures:
            root.columnconfigure(1, weight=3)
            column = tkinter.Frame(root, background="white")
            column.grid(row=0, column=1, rowspan=2, sticky="nsew")
            for picture in pictures:
                canvas = tkinter.Canvas(column, width=480, height=385, background="white",
                                        highlightthickness=0)
                canvas.pack(fill="both", expand=True)
                self.pictures.append((canvas, picture))
                canvas.bind("<Configure>", lambda event, c=canvas, p=picture:
                            self.redraw_picture(c, p))
                self.redraw_picture(canvas, picture)
        root.protocol("WM_DELETE_WINDOW", self.close)

    def redraw(self):
        if self.alive:
            width, height = _size(self.canvas)
            self.canvas.delete("all")
            self.draw(self.canvas, width, height, self.fonts)

    def retitle(self, title):
        if self.alive:
            self.root.title(title)

    def redraw_chart(self):
        if self.alive:
            width, height = _size(self.chart_canvas)
            self.chart_canvas.delete("all")
            odds_chart.draw(self.chart_canvas, self.chart(width, height, _measure(self.fonts)),
                            self.fonts)

    def redraw_picture(self, canvas, picture):
        if self.alive:
            width, height = _size(canvas)
            canvas.delete("all")
            figure.draw(canvas, picture(width, height), self.fonts)

    def service(self):
        if self.alive:
            try:
                self.root.update()
            except self.tk.TclError:
                self.alive = False

    def wait_until_closed(self):
        if self.alive:
            self._tick()
            self.root.mainloop()

    def _tick(self):
        # Tk's loop runs no Python while it waits for events; a callback now
        # and then lets Ctrl-C through.
        if self.alive:
            self.ticking = self.root.after(200, self._tick)

    def close(self):
        self.alive = False
        # Tk's timers outlive the window: a pending one would fire in the
        # next window's loop, on a command gone with this one.
        if self.ticking:
            self.root.after_cancel(self.ticking)
        self.root.destroy()


def _size(canvas):
    # Before the window is mapped a canvas reports 1 x 1.
    width, height = canvas.winfo_width(), canvas.winfo_height()
    if width <= 1 or height <= 1:
        width, height = canvas.winfo_reqwidth(), canvas.winfo_reqheight()
    return width, height


def _measure(fonts):
    return lambda text, size: fonts[size].measure(text)


def _draw_plot(canvas, p, fonts=None):
    """The plot on a Tk canvas; `fonts` by pixel size, those the layout measured."""
    fonts = fonts or {}
    text_font = fonts.get(plot.TEXT, ("TkDefaultFont", -plot.TEXT))
    x0, y0, x1, y1 = p.frame
    canvas.create_text(x0, y0 - 16, text=p.title, anchor="w", tags="title",
                       font=fonts.get(plot.TITLE, ("TkDefaultFont", -plot.TITLE)))
    for x, text in p.x_ticks:
        canvas.create_line(x, y0, x, y1, fill="#e4e4e4")
        canvas.create_text(x, y1 + 14, text=text, font=text_font, tags="x-tick")
    for y, text in p.y_ticks:
        canvas.create_line(x0, y, x1, y, fill="#e4e4e4")
        canvas.create_text(x0 - 8, y, text=text, anchor="e", font=text_font, tags="y-tick")
    canvas.create_line(x0, y1, x1, y1)
    canvas.create_line(x0, y0, x0, y1)
    canvas.create_text((x0 + x1) / 2, p.height - 14, text=p.x_label, font=text_font)
    canvas.create_text(plot.AXIS_LABEL_X, (y0 + y1) / 2, text=p.y_label, angle=90,
                       font=text_font, tags="y-label")
    if p.start_line is not None:
        canvas.create_line(x0, p.start_line, x1, p.start_line, fill="gray", dash=(4, 4))
    for level in p.levels:
        colour = plot.LEVEL_COLOURS[level.name]
        if level.inside:
            canvas.create_line(x0, level.y, x1, level.y, fill=colour, dash=(8, 4),
                               tags=level.name)
        else:
            canvas.create_polygon(*[c for point in plot.edge_mark(p, level) for c in point],
                                  fill=colour, outline="", tags=(level.name, "edge"))
        canvas.create_text(x0 + plot.LEVEL_LABEL_X, level.middle, text=level.text, anchor="w",
                           fill=colour, font=text_font, tags=level.name)
    if len(p.points) > 1:
        canvas.create_line(*[c for point in p.points for c in point], fill=p.colour, width=2,
                           tags="balance")
    elif p.points:
        x, y = p.points[0]
        canvas.create_oval(x - 2, y - 2, x + 2, y + 2, fill=p.colour, outline="", tags="balance")
    if p.note:
        canvas.create_text((x0 + x1) / 2, plot.note_y(p), text=p.note, font=text_font,
                           tags="note")
    if p.banner:
        (x, middle), half, wide = p.banner_at, plot.BANNER_HALF, p.banner_half_width
        canvas.create_rectangle(x - wide, middle - half, x + wide, middle + half, fill="#fff8d6",
                                outline="#b08800", tags="banner")
        canvas.create_text(x, middle, text=p.banner, tags="banner",
                           font=fonts.get(plot.TITLE, ("TkDefaultFont", -plot.TITLE)))


def _set_icon(tkinter, root, path):
    """Sets the window icon from an .ico file; a missing or unreadable icon
    leaves the default one."""
    if not path.is_file():
        return False
    try:
        if sys.platform == "win32":
            root.iconbitmap(str(path))
            return True
        png = png_in_ico(path.read_bytes())
        if png is None:
            return False
        root._icon = tkinter.PhotoImage(data=base64.b64encode(png).decode("ascii"))
        root.iconphoto(True, root._icon)
        return True
    except (OSError, tkinter.TclError):
        return False


def png_in_ico(data):
    """The largest PNG image in an .ico file's bytes, or None.  Tk reads PNG,
    and an icon may hold its images as PNG."""
    if len(data) < 6:
        return None
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        return None
    best = None
    for index in range(count):
        entry = 6 + 16 * index
        if entry + 16 > len(data):
            return None
        width, height = data[entry] or 256, data[entry + 1] or 256
        size, offset = struct.unpack_from("<II", data, entry + 8)
        image = data[offset:offset + size]
        if image.startswith(b"\x89PNG\r\n\x1a\n") and (best is None or width * height > best[0]):
            best = (width * height, image)
    return best[1] if best else None
