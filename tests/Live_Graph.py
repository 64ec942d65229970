"""The tests' stand-in for the host's module `Live_Graph`.

`Tarnix` imports it when it loads.  The offline functions never open a
graph, so the window class refuses to be made; tests of the live session
bind their own double as `Tarnix.Live_Graph`.
"""


class LiveGraph:
    def __init__(self, *args, **kwargs):
        raise AssertionError("no live graph was expected in this test")
