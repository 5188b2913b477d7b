#!/usr/bin/env python3
"""What a run of tests or checks found, read from JUnit reports: the one reader of results for
the checks and CI. ./test.sh has ctest write its own report (build/test/report.xml) and list its
tests with their labels (build/test/tests.json); the checks whose results are not ctest's (the
package check, the console check) write theirs from their "check: NAME: ok|FAILED" lines.

  results.py counts REPORT...          "PASSED FAILED SKIPPED", added up over the reports; a
                                       report that is missing or unreadable (a run that never
                                       got to its tests) counts as one failure
  results.py summary WORD REPORT...    the same as "WORD: N passed, N failed, N skipped"
  results.py names STATUS REPORT...    the tests that passed, failed or skipped, one a line
  results.py labels REPORT LISTING     the labels of the tests that ran (passed or failed),
                                       one a line, from ctest's listing of the tests
  results.py from-checks LOG REPORT    writes a report of LOG's "check: NAME: ok" and
                                       "check: NAME: FAILED ..." lines; none is one failure
Exit status: 0, or 1 where `counts` or `summary` found a failure, 2 for a mistaken call.
"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from xml.sax.saxutils import quoteattr

STATUSES = ("passed", "failed", "skipped")


@dataclass
class Results:
    """The names of the tests in each status."""
    passed: list = field(default_factory=list)
    failed: list = field(default_factory=list)
    skipped: list = field(default_factory=list)

    def add(self, other):
        for status in STATUSES:
            getattr(self, status).extend(getattr(other, status))

    def counts(self):
        return tuple(len(getattr(self, status)) for status in STATUSES)


# ctest writes a test that ran and passed as "run", one that failed as "fail", and one that
# skipped itself or could not run as "notrun" with a <skipped> element.
def _status(case):
    if case.find("failure") is not None or case.find("error") is not None:
        return "failed"
    if case.find("skipped") is not None:
        return "skipped"
    return {"run": "passed", "fail": "failed", "notrun": "skipped"}.get(
        case.get("status", "run"), "failed")


def _name(case):
    # GoogleTest's parameterised tests are named with their parameter after "  # ".
    return case.get("name", "?").split("  # ")[0]


def read(report):
    """The results a report holds; a missing or unreadable one is a run that failed."""
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        return Results(failed=[f"{report}: no results ({error})"])
    results = Results()
    for case in root.iter("testcase"):
        getattr(results, _status(case)).append(_name(case))
    return results


def read_all(reports):
    results = Results()
    for report in reports:
        results.add(read(report))
    return results


def labels(report, listing):
    """The labels of the tests in the report that ran, from ctest's json-v1 listing."""
    ran = set(read(report).passed + read(report).failed)
    try:
        with open(listing, encoding="utf-8") as text:
            tests = json.load(text).get("tests", [])
    except (OSError, ValueError):
        return []
    found = set()
    for test in tests:
        if _name(test) not in ran:
            continue
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                found.update(prop.get("value", []))
    return sorted(found)


CHECK_LINE = re.compile(r"^check: (.*): (ok|FAILED)(.*)$")


def write_from_checks(log, report):
    """Writes a report of a log's check lines: one test a check."""
    cases = []
    try:
        with open(log, encoding="utf-8", errors="replace") as text:
            for line in text:
                found = CHECK_LINE.match(line.rstrip("\n"))
                if found:
                    cases.append((found.group(1), found.group(2) == "ok", found.group(3).strip()))
    except OSError:
        pass
    write(report, cases)


def write(report, cases):
    """Writes a report of checks, each (name, whether it passed, what it found); with none, of
    one failure, so that a run that checked nothing is not taken for one that passed."""
    cases = list(cases) or [("a check ran", False, "no check ran")]
    with open(report, "w", encoding="utf-8") as out:
        failures = sum(1 for _, ok, _ in cases if not ok)
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        out.write(f'<testsuite tests="{len(cases)}" failures="{failures}" skipped="0">\n')
        for name, ok, detail in cases:
            out.write(f'\t<testcase name={quoteattr(name)} status="{"run" if ok else "fail"}">')
            if not ok:
                out.write(f"<failure message={quoteattr(detail)}/>")
            out.write("</testcase>\n")
        out.write("</testsuite>\n")


def summary(word, reports):
    """The line that sums the reports up, and whether any of them failed."""
    passed, failed, skipped = read_all(reports).counts()
    return f"{word}: {passed} passed, {failed} failed, {skipped} skipped", failed > 0


def main(argv):
    verb, args = (argv[1], argv[2:]) if len(argv) > 1 else ("", [])
    if verb == "counts" and args:
        counts = read_all(args).counts()
        print(*counts)
        return 1 if counts[1] else 0
    if verb == "summary" and len(args) > 1:
        line, failed = summary(args[0], args[1:])
        print(line)
        return 1 if failed else 0
    if verb == "names" and len(args) > 1 and args[0] in STATUSES:
        for name in getattr(read_all(args[1:]), args[0]):
            print(name)
        return 0
    if verb == "labels" and len(args) == 2:
        for label in labels(*args):
            print(label)
        return 0
    if verb == "from-checks" and len(args) == 2:
        write_from_checks(*args)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
