#!/usr/bin/env python3
"""Checks a JUnit XML file of dbtable-grade with an XML parser.

    check_junit.py FILE [--verdicts VERDICTS_CSV]

The file must parse, and hold what both GitLab and Jenkins read: a root
<testsuites>; each <testsuite> with name, tests, failures, errors, skipped and
time, whose counts are those of its testcases; each <testcase> with
classname (its suite's name), name and time, and at most one of <failure>,
<error> (each with message and type) or <skipped> (with message). With
--verdicts (dbtable-grade's verdicts.csv of the same grading), each
testcase's element must be the one its verdict calls for.
"""
import argparse
import csv
import sys
import xml.etree.ElementTree as ET

# The element each verdict is reported by; None: the testcase passed.
KIND = {
    "PASS": None,
    "FAIL": "failure",
    "OUTPUT_LIMIT": "failure",
    "CRASH": "error",
    "EXIT": "error",
    "TIMEOUT": "error",
    "ERROR": "error",
    "NOT_BUILT": "error",
}
OUTCOMES = ("failure", "error", "skipped")

problems = []


def problem(where, text):
    problems.append(f"{where}: {text}")


def count_attribute(element, name, where):
    value = element.get(name)
    if value is None or not value.isdigit():
        problem(where, f"{name}={value!r} is not a count")
        return -1
    return int(value)


def time_attribute(element, where):
    value = element.get("time")
    try:
        seconds = float(value)
    except (TypeError, ValueError):
        problem(where, f"time={value!r} is not a number of seconds")
        return 0.0
    if seconds < 0:
        problem(where, f"time={value!r} is negative")
    return seconds


def check_case(case, suite_name, where):
    if case.get("classname") != suite_name:
        problem(where, f"classname={case.get('classname')!r}, not the suite's name")
    if not case.get("name"):
        problem(where, "no name")
    time_attribute(case, where)
    outcomes = [child for child in case if child.tag in OUTCOMES]
    if len(outcomes) > 1:
        problem(where, f"{len(outcomes)} outcomes")
    for child in case:
        if child.tag not in OUTCOMES + ("system-out", "system-err"):
            problem(where, f"unexpected element <{child.tag}>")
        if child.tag in ("failure", "error", "skipped") and child.get("message") is None:
            problem(where, f"<{child.tag}> without a message")
        if child.tag in ("failure", "error") and not child.get("type"):
            problem(where, f"<{child.tag}> without a type")
    return outcomes[0].tag if outcomes else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--verdicts")
    args = parser.parse_args()

    root = ET.parse(args.file).getroot()
    if root.tag != "testsuites":
        problem(args.file, f"the root is <{root.tag}>, not <testsuites>")
    verdicts = {}
    if args.verdicts:
        with open(args.verdicts, newline="", encoding="utf-8", errors="replace") as f:
            for row in csv.DictReader(f):
                verdicts.setdefault(row["submission"], []).append(row["verdict"])

    totals = dict(tests=0, failures=0, errors=0, skipped=0)
    seen = []
    for suite in root:
        name = suite.get("name")
        where = f"testsuite {name!r}"
        if suite.tag != "testsuite":
            problem(args.file, f"<{suite.tag}> under <testsuites>")
            continue
        if not name:
            problem(where, "no name")
        seen.append(name)
        time_attribute(suite, where)
        cases = suite.findall("testcase")
        kinds = [check_case(c, name, f"{where}, testcase {c.get('name')!r}") for c in cases]
        actual = dict(tests=len(cases), failures=kinds.count("failure"),
                      errors=kinds.count("error"), skipped=kinds.count("skipped"))
        for key, value in actual.items():
            if count_attribute(suite, key, where) != value:
                problem(where, f"{key}={suite.get(key)} but {value} such testcases")
            totals[key] += value
        if name in verdicts:
            expected = [KIND[v] for v in verdicts[name]]
            # The scenarios come first, in order; a differential check may follow.
            if kinds[: len(expected)] != expected:
                problem(where, f"outcomes {kinds} for verdicts {verdicts[name]}")
    for key, value in totals.items():
        if count_attribute(root, key, "testsuites") != value:
            problem("testsuites", f"{key}={root.get(key)} but {value} in its suites")
    time_attribute(root, "testsuites")
    if verdicts and sorted(seen) != sorted(verdicts):
        problem(args.file, f"suites {sorted(seen)}, submissions {sorted(verdicts)}")

    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 1
    print(f"{args.file}: {len(seen)} testsuites, {totals}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
