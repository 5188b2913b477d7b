#!/usr/bin/env python3
"""The results reader (results.py) on small reports kept beside it in results-fixtures/: one of
ctest's own, with a test that passed, one that failed, two that skipped (by exit code and by
GoogleTest's word) and a parameterised test; one cut short; none at all; and a check's log."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import results  # noqa: E402  (found beside this file)

FIXTURES = os.path.join(HERE, "results-fixtures")
CTEST = os.path.join(FIXTURES, "ctest.xml")


def fixture(name):
    return os.path.join(FIXTURES, name)


def command(*args):
    """results.py run as the scripts run it: its status and what it printed."""
    ran = subprocess.run([sys.executable, os.path.join(HERE, "results.py"), *args],
                         capture_output=True, text=True, check=False)
    return ran.returncode, ran.stdout


class CtestReport(unittest.TestCase):
    def test_each_test_counts_by_its_status_and_name(self):
        read = results.read(CTEST)
        self.assertEqual(read.passed, ["Displays/Frames.Show/Wayland", "Passes"])
        self.assertEqual(read.failed, ["Fails"])
        self.assertEqual(read.skipped, ["Skips", "SkipsByRegex"])

    def test_counts_and_summary_add_up_reports_and_fail_on_a_failure(self):
        self.assertEqual(command("counts", CTEST), (1, "2 1 2\n"))
        self.assertEqual(command("counts", CTEST, CTEST), (1, "4 2 4\n"))
        self.assertEqual(command("summary", "ci", CTEST),
                         (1, "ci: 2 passed, 1 failed, 2 skipped\n"))

    def test_names_lists_one_status(self):
        self.assertEqual(command("names", "skipped", CTEST), (0, "Skips\nSkipsByRegex\n"))

    def test_labels_are_those_of_the_tests_that_ran(self):
        # Skips and SkipsByRegex skipped: their labels did not run.
        self.assertEqual(results.labels(CTEST, fixture("listing.json")), ["port", "wayland"])
        self.assertEqual(results.labels(CTEST, fixture("no-such-listing.json")), [])


class RunThatNeverReachedItsTests(unittest.TestCase):
    def test_a_missing_report_is_one_failure(self):
        self.assertEqual(command("counts", fixture("no-such-report.xml")), (1, "0 1 0\n"))
        self.assertEqual(command("counts", CTEST, fixture("no-such-report.xml")), (1, "2 2 2\n"))

    def test_a_report_cut_short_is_one_failure(self):
        read = results.read(fixture("cut-short.xml"))
        self.assertEqual(read.counts(), (0, 1, 0))
        self.assertIn("no results", read.failed[0])


class ChecksReport(unittest.TestCase):
    def test_check_lines_become_a_report_with_their_names(self):
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "report.xml")
            self.assertEqual(command("from-checks", fixture("checks.log"), report), (0, ""))
            read = results.read(report)
        self.assertEqual(read.passed, ["a second build from the same commit is the same file",
                                       "the package's name is <as asked>"])
        self.assertEqual(read.failed, ["lintian reports no errors"])

    def test_a_log_without_check_lines_is_one_failure(self):
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "report.xml")
            results.write_from_checks(os.path.join(folder, "no-such.log"), report)
            self.assertEqual(results.read(report).counts(), (0, 1, 0))


class Usage(unittest.TestCase):
    def test_a_mistaken_call_ends_with_status_2(self):
        for call in ([], ["counts"], ["names", "broken", CTEST], ["summary", "ci"]):
            with self.subTest(call=call):
                self.assertEqual(command(*call), (2, ""))


if __name__ == "__main__":
    unittest.main()
