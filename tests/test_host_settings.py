"""The launcher's settings: what it refuses, with the one line each gets and
exit status 2, before any module is imported or any session played."""

import contextlib
import io
import sys
import unittest

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import launcher  # noqa: E402
import settings  # noqa: E402

PREFIX = "run-host: error: "
SUFFIX = " (see --help)\n"

REFUSED = [  # arguments, environment, message
    (["--base-unit", "0"], {}, "--base-unit must be above 0, not 0"),
    (["--base-unit", "-1"], {}, "--base-unit must be above 0, not -1"),
    (["--base-unit", "0.001"], {}, "--base-unit 0.001 is below the table's smallest chip 0.1"),
    (["--base-unit", "0.09"], {}, "--base-unit 0.09 is below the table's smallest chip 0.1"),
    (["--base-unit", "nan"], {}, "argument --base-unit: 'nan' is not a finite number"),
    (["--base-unit", "worst"], {}, "argument --base-unit: 'worst' is not a number"),
    (["--base-unit", "1e6"], {}, "--base-unit 1000000 is over the limit 10^5"),
    (["--balance", "-100"], {}, "--balance -100: it must be above 0"),
    (["--balance", "0"], {}, "--balance 0: it must be above 0"),
    (["--balance", "-0.0"], {}, "--balance -0.0: it must be above 0"),
    (["--balance", "inf"], {}, "argument --balance: 'inf' is not a finite number"),
    (["--balance=-Infinity"], {}, "argument --balance: '-Infinity' is not a finite number"),
    (["--balance", "1e308"], {},
     "--balance 1e+308 is over the limit 10^9 (the estimates would run for minutes)"),
    (["--balance", "1000000001"], {},
     "--balance 1000000001 is over the limit 10^9 (the estimates would run for minutes)"),
    (["--goal", "-5"], {}, "--goal -5: there is nothing to play for"),
    (["--goal", "0"], {}, "--goal 0: there is nothing to play for"),
    (["--goal", "100001"], {},
     "--goal 100001 is over the limit 10^5 (the estimates would run for minutes)"),
    (["--max-loss", "0"], {}, "--max-loss 0: it must be above 0"),
    (["--max-loss", "NaN"], {}, "argument --max-loss: 'NaN' is not a finite number"),
    (["--max-loss", "2e5"], {},
     "--max-loss 200000 is over the limit 10^5 (the estimates would run for minutes)"),
    (["--table-max", "0"], {}, "--table-max 0 is below the table's smallest chip 0.1"),
    (["--table-max", "0.05"], {}, "--table-max 0.05 is below the table's smallest chip 0.1"),
    (["--table-max", "1e10"], {}, "--table-max 10000000000 is over the limit 10^9"),
    (["--time-scale", "-1"], {}, "--time-scale must be from 0 to 10, not -1.0"),
    (["--time-scale", "inf"], {}, "argument --time-scale: 'inf' is not a finite number"),
    (["--seed", "x"], {}, "argument --seed: invalid int value: 'x'"),
    (["--recipient", "a\nb@example.org"], {},
     "--recipient 'a\\nb@example.org' holds a line feed"),
    (["--recipient", "nobody"], {}, "--recipient 'nobody' is not one e-mail address"),
    ([], {"TARNIX_REPORT_SENDER": "tarnix@reports.example\n"},
     "TARNIX_REPORT_SENDER='tarnix@reports.example\\n' holds a line feed"),
    ([], {"TARNIX_REPORT_SENDER": "tarnix@r\u00e9ports.example"},
     "TARNIX_REPORT_SENDER='tarnix@r\u00e9ports.example' has a domain that is not ASCII "
     "(write it in its xn-- form)"),
    ([], {"TARNIX_REPORT_SENDER": "a@b, c@d"},
     "TARNIX_REPORT_SENDER='a@b, c@d' is not one e-mail address"),
    ([], {"TARNIX_REPORT_SENDER": "tab\there@example.org"},
     "TARNIX_REPORT_SENDER='tab\\there@example.org' holds a control character"),
    (["--bet", "1"], {}, "unrecognized arguments: --bet 1"),
]

ACCEPTED = [  # arguments, environment
    (["--base-unit", "0.1", "--balance", "0.5", "--goal", "0.01", "--max-loss", "0.3"], {}),
    (["--base-unit", "best"], {}),
    (["--base-unit", "1e5", "--balance", "1e9", "--goal", "1e5", "--max-loss", "100000"], {}),
    (["--table-max", "0.1", "--time-scale", "0"], {}),
    ([], {"TARNIX_REPORT_SENDER": "Tarnix <tarnix@xn--rports-bva.example>"}),
    ([], {"TARNIX_REPORT_SENDER": "j\u00f6rg@example.org"}),    # the local part may be
]


class RefusedSettingsTest(unittest.TestCase):
    def launch(self, argv, environ):
        """launcher.main on `argv`: its status, standard output and error."""
        out, err = io.StringIO(), io.StringIO()
        saved = dict(settings.os.environ)
        self.addCleanup(lambda: (settings.os.environ.clear(), settings.os.environ.update(saved)))
        settings.os.environ.pop("TARNIX_REPORT_SENDER", None)
        settings.os.environ.update(environ)
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            with self.assertRaises(SystemExit) as exit:
                launcher.main(argv)
        return exit.exception.code, out.getvalue(), err.getvalue()

    def test_each_refused_setting_gets_one_line_and_status_2(self):
        for argv, environ, message in REFUSED:
            with self.subTest(argv=argv, environ=environ):
                status, out, err = self.launch(argv, environ)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, PREFIX + message + SUFFIX)
        # The checks come before anything of a run: no module was imported.
        self.assertNotIn("Tarnix", sys.modules)
        self.assertNotIn("Add_strategy_Tarnix", sys.modules)

    def test_settings_at_their_limits_are_accepted(self):
        for argv, environ in ACCEPTED:
            with self.subTest(argv=argv, environ=environ):
                o = settings.parse_arguments(argv, environ=environ)
                settings.check(o, environ=environ)      # raises nothing

    def test_amounts_keep_the_type_they_were_written_as(self):
        cases = [("1", 1), ("1.0", 1.0), ("1e3", 1000), ("0.5", 0.5), ("2.5e-1", 0.25)]
        for text, value in cases:
            with self.subTest(text=text):
                got = settings.amount(text)
                self.assertEqual((type(got), got), (type(value), value))

    def test_help_names_the_measured_limits(self):
        text = " ".join(settings.build_parser().format_help().split())
        self.assertIn("balance and table maximum at most 10^9, goal and loss limit at most "
                      "10^5, base unit at most 10^5", text)
        self.assertIn("took some 9 s together on a 2-core machine (2 s at the defaults); the "
                      "exact odds of a base unit with more than 10^6 session states are not "
                      "solved but marked \"too many states to solve here\"", text)
        self.assertNotIn("some 5 s", text)
        self.assertNotIn("--check-settings", text)


if __name__ == "__main__":
    unittest.main()
