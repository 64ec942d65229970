"""The tests' stand-in for the host's main module `Rotelmo`.

`Tarnix` imports `Rotelmo` when it loads, so the tests need one on sys.path.
Only `get_base_units` is here, for the base unit search: a test sets
`base_units` to the candidates it wants.  Tests that drive a live session
add what they need (or bind their own recording double as `Tarnix.Rotelmo`).
"""

base_units = None   # set by a test before it runs the search


def get_base_units(casino, table, currency):
    if base_units is None:
        raise AssertionError("this test set no candidate base units")
    return base_units
