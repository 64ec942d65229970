"""The load rules both modules share (common/single_load.*: create, exec,
once per process, one interpreter, a failed load leaving nothing behind),
each process-wide case in a fresh interpreter, and what the built shared
libraries expose and need."""

import json
import os
import re
import shutil
import subprocess
import textwrap
import unittest

import support

ANCHOR = '<option value="Quillmere">Quillmere</option> '
PAGE = "<select>\n  " + ANCHOR + "\n</select>\n"
ENTRY = " " * 48 + '<option value="Tarnix">Tarnix</option>'

RUNTIME_ERROR = ("Module '{name}' has already been imported. Re-initialisation is not "
                 "supported.")
IMPORT_ERROR = ("Interpreter change detected - this module can only be loaded into one "
                "interpreter per process.")

# Stand-ins for the host's modules; each load is counted in `builtins`.
ROTELMO = """
    import builtins
    builtins.loads = getattr(builtins, "loads", []) + ["Rotelmo"]
    """
LIVE_GRAPH = """
    import builtins
    builtins.loads = getattr(builtins, "loads", []) + ["Live_Graph"]
    """

# What a fresh interpreter prints as the last line of each snippet: a JSON
# record of what it saw.
PRELUDE = """
    import builtins, importlib, importlib.util, json, os, sys
    def report(**values):
        print(json.dumps(values))
    """


class Folder(support.ModuleFolder):
    """A copy of one module with what it needs: the host's stand-ins for
    `Tarnix`, the page for `Add_strategy_Tarnix`."""

    def __init__(self, name, host=True):
        super().__init__(name)
        self.name = name
        self.host = host

    def __enter__(self):
        super().__enter__()
        if self.name == "Tarnix" and self.host:
            self.write("Rotelmo.py", ROTELMO)
            self.write("Live_Graph.py", LIVE_GRAPH)
        if self.name == "Add_strategy_Tarnix":
            (self.path / "index.html").write_text(PAGE)
        return self

    def entries(self):
        return (self.path / "index.html").read_text().count(ENTRY)

    def report(self, test, code):
        done = self.run(textwrap.dedent(PRELUDE) + textwrap.dedent(code))
        test.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.splitlines()[-1])


MODULES = ["Tarnix", "Add_strategy_Tarnix", "Tarnix_Odds"]


class SingleLoadTest(unittest.TestCase):

    def test_module_object_from_the_spec(self):
        for name in MODULES:
            with self.subTest(name), Folder(name) as folder:
                seen = folder.report(self, f"""
                    import {name} as m
                    spec = importlib.util.find_spec({name!r})
                    report(name=m.__name__, file=m.__file__ == spec.origin,
                           loader=m.__loader__ is spec.loader, package=m.__package__,
                           path=hasattr(m, "__path__"), spec=m.__spec__.name, doc=m.__doc__)
                    """)
                self.assertEqual(seen, {"name": name, "file": True, "loader": True,
                                        "package": "", "path": False, "spec": name,
                                        "doc": None})

    def test_one_module_object_per_process(self):
        # label, code run after the first import
        cases = [
            ("import again", f"import {{name}} as again"),
            ("after del sys.modules", f"del sys.modules[{{name!r}}]\nimport {{name}} as again"),
            ("importlib.import_module after del",
             "del sys.modules[{name!r}]\nagain = importlib.import_module({name!r})"),
            ("reload", "again = importlib.reload(m)"),
            ("module_from_spec after the load",
             "spec = importlib.util.find_spec({name!r})\n"
             "again = importlib.util.module_from_spec(spec)\nspec.loader.exec_module(again)"),
        ]
        for name in MODULES:
            for label, then in cases:
                with self.subTest(name=name, case=label), Folder(name) as folder:
                    seen = folder.report(self, f"""
                        import {name} as m
                        before = dict(vars(m))
                        {textwrap.indent(then.format(name=name), " " * 24).strip()}
                        report(same=again is m, in_table=sys.modules[{name!r}] is m,
                               unchanged=all(vars(m)[k] is v for k, v in before.items()
                                             if not k.startswith("__")),
                               loads=getattr(builtins, "loads", []))
                        """)
                    loads = ["Rotelmo", "Live_Graph"] if name == "Tarnix" else []
                    self.assertEqual(seen, {"same": True, "in_table": True, "unchanged": True,
                                            "loads": loads})
                    if name == "Add_strategy_Tarnix":
                        self.assertEqual(folder.entries(), 1)

    def test_second_module_object_from_one_spec(self):
        for name in MODULES:
            with self.subTest(name), Folder(name) as folder:
                seen = folder.report(self, f"""
                    spec = importlib.util.find_spec({name!r})
                    first = importlib.util.module_from_spec(spec)
                    second = importlib.util.module_from_spec(spec)
                    spec.loader.exec_module(first)
                    try:
                        spec.loader.exec_module(second)
                        error = None
                    except RuntimeError as e:
                        error = str(e)
                    import {name} as imported
                    report(distinct=first is not second, error=error,
                           in_table=sys.modules[{name!r}] is first, imported=imported is first,
                           second=sorted(k for k in vars(second) if not k.startswith("__")),
                           loads=getattr(builtins, "loads", []))
                    """)
                self.assertEqual(seen, {
                    "distinct": True, "error": RUNTIME_ERROR.format(name=name),
                    "in_table": True, "imported": True, "second": [],
                    "loads": ["Rotelmo", "Live_Graph"] if name == "Tarnix" else []})
                if name == "Add_strategy_Tarnix":
                    self.assertEqual(folder.entries(), 1)

    def test_second_interpreter(self):
        for name in MODULES:
            with self.subTest(name), Folder(name) as folder:
                seen = folder.report(self, f"""
                    import _xxsubinterpreters as interpreters
                    import {name} as m
                    before = dict(vars(m))
                    result = os.path.join({str(folder.path)!r}, "result.json")
                    sub = interpreters.create(isolated=False)
                    interpreters.run_string(sub, f'''
                    import json, sys
                    sys.path.insert(0, {str(folder.path)!r})
                    try:
                        import {name}
                        outcome = ["loaded", ""]
                    except BaseException as e:
                        outcome = [type(e).__name__, str(e)]
                    with open({{result!r}}, "w") as f:
                        json.dump(outcome, f)
                    ''')
                    interpreters.destroy(sub)
                    with open(result) as f:
                        outcome = json.load(f)
                    import {name} as again
                    report(outcome=outcome, same=again is m,
                           unchanged=all(vars(m)[k] is v for k, v in before.items()),
                           loads=getattr(builtins, "loads", []))
                    """)
                self.assertEqual(seen, {
                    "outcome": ["ImportError", IMPORT_ERROR], "same": True, "unchanged": True,
                    "loads": ["Rotelmo", "Live_Graph"] if name == "Tarnix" else []})
                if name == "Add_strategy_Tarnix":
                    self.assertEqual(folder.entries(), 1)

    def test_partly_built_module_visible_while_loading(self):
        with Folder("Tarnix") as folder:
            folder.write("Rotelmo.py", """
                import builtins, sys
                import Tarnix
                builtins.seen = (Tarnix is sys.modules["Tarnix"],
                                 sorted(k for k in vars(Tarnix) if not k.startswith("__")))
                """)
            seen = folder.report(self, """
                import Tarnix
                report(same=builtins.seen[0], names=builtins.seen[1],
                       rotelmo=Tarnix.Rotelmo is sys.modules["Rotelmo"])
                """)
            self.assertEqual(seen, {"same": True, "names": [], "rotelmo": True})


class FailedLoadTest(unittest.TestCase):
    """A failed load leaves no module behind; the next import starts anew."""

    # module, snippet that makes the load fail, snippet that mends it,
    # the failure's type and text
    CASES = [
        ("Tarnix", "", "open('Rotelmo.py', 'w').write('')\nimportlib.invalidate_caches()",
         "ModuleNotFoundError", "No module named 'Rotelmo'"),
        ("Add_strategy_Tarnix", "real_os = sys.modules['os']\nsys.modules['os'] = None",
         "sys.modules['os'] = real_os", "ModuleNotFoundError",
         "import of os halted; None in sys.modules"),
        ("Add_strategy_Tarnix", "sys._MEIPASS = 5", "del sys._MEIPASS", "TypeError",
         "expected str, bytes or os.PathLike object, not int"),
        ("Add_strategy_Tarnix", "sys._MEIPASS = None", "del sys._MEIPASS", "TypeError",
         "expected str, bytes or os.PathLike object, not NoneType"),
    ]

    def test_failed_load_then_success(self):
        for name, breaking, mending, error, text in self.CASES:
            with self.subTest(name=name, failure=text), Folder(name, host=False) as folder:
                if name == "Tarnix":
                    folder.write("Live_Graph.py", LIVE_GRAPH)
                seen = folder.report(self, f"""
                    {textwrap.indent(breaking, " " * 20).strip()}
                    try:
                        import {name}
                        failure = None
                    except Exception as e:
                        failure = [type(e).__name__, str(e)]
                    left = {{"in_table": {name!r} in sys.modules,
                            "loads": getattr(builtins, "loads", []),
                            "datetime": "datetime" in sys.modules}}
                    {textwrap.indent(mending, " " * 20).strip()}
                    import {name} as m
                    report(failure=failure, left=left, loaded=sys.modules[{name!r}] is m,
                           names=sorted(k for k in vars(m) if not k.startswith("__")),
                           loads=getattr(builtins, "loads", []))
                    """)
                if name == "Tarnix":
                    names = ["Live_Graph", "Rotelmo", "Tarnix_Optimal_Base_Unit",
                             "Tarnix_Percentage", "Tarnix_Simulator", "Tarnix_Strategy",
                             "datetime", "random", "time"]
                    loads = ["Live_Graph"]
                else:
                    names = ["add_code_after_line", "base_path", "code1", "file_path_html",
                             "os", "sys"]
                    loads = []
                self.assertEqual(seen, {
                    "failure": [error, text],
                    "left": {"in_table": False, "loads": [], "datetime": False},
                    "loaded": True, "names": names, "loads": loads})
                if name == "Add_strategy_Tarnix":
                    self.assertEqual(folder.entries(), 1, "the page is edited once, on success")

    def test_failed_load_keeps_its_interpreter(self):
        # The first interpreter to try a load keeps the module even when that
        # load failed: what the attempt built belongs to it.  Another
        # interpreter then gets the ImportError, and the process survives.
        cases = [
            ("Tarnix", ""),
            ("Add_strategy_Tarnix", "sys._MEIPASS = 5"),
        ]
        for name, breaking in cases:
            with self.subTest(name), Folder(name, host=False) as folder:
                if name == "Tarnix":
                    folder.write("Live_Graph.py", LIVE_GRAPH)
                seen = folder.report(self, f"""
                    import _xxsubinterpreters as interpreters
                    result = os.path.join({str(folder.path)!r}, "result.json")
                    sub = interpreters.create(isolated=False)
                    interpreters.run_string(sub, f'''
                    import json, sys
                    sys.path.insert(0, {str(folder.path)!r})
                    {breaking}
                    try:
                        import {name}
                        outcome = "loaded"
                    except Exception as e:
                        outcome = type(e).__name__
                    with open({{result!r}}, "w") as f:
                        json.dump(outcome, f)
                    ''')
                    interpreters.destroy(sub)
                    with open(result) as f:
                        outcome = json.load(f)
                    open("Rotelmo.py", "w").close()
                    importlib.invalidate_caches()
                    try:
                        import {name}
                        here = "loaded"
                    except ImportError as e:
                        here = str(e)
                    report(outcome=outcome, here=here, in_table={name!r} in sys.modules)
                    """)
                failure = "ModuleNotFoundError" if name == "Tarnix" else "TypeError"
                self.assertEqual(seen, {"outcome": failure, "here": IMPORT_ERROR,
                                        "in_table": False})
                if name == "Add_strategy_Tarnix":
                    self.assertEqual(folder.entries(), 0)


def tool(name):
    found = shutil.which(name)
    if found is None:
        raise unittest.SkipTest(f"{name} is not installed")
    return found


class SharedLibraryTest(unittest.TestCase):

    def built_modules(self):
        found = sorted(support.MODULE_DIR.glob("*.so"))
        names = {path.name.split(".")[0] for path in found}
        self.assertTrue(set(MODULES) <= names, found)
        return found

    def test_exports_only_the_initialisation_function(self):
        nm = tool("nm")
        for path in self.built_modules():
            module = path.name.split(".")[0]
            with self.subTest(module):
                listing = subprocess.run([nm, "-D", "--defined-only", str(path)],
                                         capture_output=True, text=True, check=True).stdout
                symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
                self.assertEqual(symbols, ["PyInit_" + module])

    @unittest.skipIf(os.environ.get("TARNIX_SANITIZED"),
                     "the sanitizer build links the sanitizers' runtimes and the C++ runtime")
    def test_installer_needs_only_the_c_library(self):
        readelf = tool("readelf")
        path = support.module_file("Add_strategy_Tarnix")
        dynamic = subprocess.run([readelf, "-d", str(path)], capture_output=True, text=True,
                                 check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertIn("libc.so.6", needed)
        others = [lib for lib in needed
                  if lib != "libc.so.6" and not re.fullmatch(r"ld-linux[-\w]*\.so\.\d+", lib)]
        self.assertEqual(others, [], dynamic)


if __name__ == "__main__":
    unittest.main()
