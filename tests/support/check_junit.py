#!/usr/bin/env python3
"""Reads a JUnit file kesta wrote with a real XML parser (xmllint, from
libxml2-utils) and checks it as Jenkins and GitLab would take it:

  check_junit.py FILE [--suites N] [--tests N] [--failures N] [--errors N]
                 [--contains TEXT]... [--appended]

The file parses; N <testsuite> elements (1 unless told), each with a name of
its own, tests, failures, errors, time, timestamp and hostname; each one's
counts are those of its <testcase>, <failure> and <error> elements, and the
<testsuites> around them counts them all; every case has a classname, a name
and a time, and no two cases in the file share both; every failure and error
has a message and a body. --tests/--failures/--errors: the counts expected in
all. --contains: text the file's parsed content must hold (an attribute or a
body). --appended: the file as a run leaves it between passes, in which a
suite's name comes again for each run of its passes appended (N names then,
each <testsuite> still counting its own). Exit 0 when all holds, 1 with
every fault found.
"""
import argparse
import re
import subprocess
import sys


def xpath(path, expression):
    done = subprocess.run(["xmllint", "--xpath", expression, path],
                          capture_output=True, text=True)
    if done.returncode not in (0, 10):  # 10: the expression selected nothing
        raise RuntimeError(f"xmllint --xpath {expression!r} failed: {done.stderr.strip()}")
    return done.stdout


def number(path, expression):
    return int(float(xpath(path, expression)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--suites", type=int, default=1)
    parser.add_argument("--tests", type=int)
    parser.add_argument("--failures", type=int)
    parser.add_argument("--errors", type=int)
    parser.add_argument("--contains", action="append", default=[])
    parser.add_argument("--appended", action="store_true")
    args = parser.parse_args()
    path = args.file
    faults = []

    parsed = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if parsed.returncode != 0:
        print(f"{path}: not well-formed XML:\n{parsed.stderr}")
        return 1

    suites = number(path, "count(/testsuites/testsuite)")
    names = xpath(path, "/testsuites/testsuite/@name").splitlines()
    named = len(set(n.strip() for n in names))
    if (named if args.appended else suites) != args.suites:
        faults.append(f"{suites} <testsuite> ({named} names) inside <testsuites>, "
                      f"{args.suites} expected")
    if named != len(names) and not args.appended:
        faults.append(f"two suites share a name: {names}")
    for at in range(1, suites + 1):
        one = f"/testsuites/testsuite[{at}]"
        for attribute in ("name", "tests", "failures", "errors", "time", "timestamp",
                          "hostname"):
            if number(path, f"count({one}/@{attribute})") != 1:
                faults.append(f"<testsuite> {at} has no {attribute}")
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d",
                            xpath(path, f"string({one}/@timestamp)").strip()):
            faults.append(f"<testsuite> {at}: timestamp is not YYYY-MM-DDTHH:MM:SS")
        for what, element in (("tests", "testcase"), ("failures", "testcase/failure"),
                              ("errors", "testcase/error")):
            said = number(path, f"number({one}/@{what})")
            count = number(path, f"count({one}/{element})")
            if said != count:
                faults.append(f"<testsuite> {at} says {what}={said}, it holds {count}")

    suite = "/testsuites/testsuite"
    cases = number(path, f"count({suite}/testcase)")
    counted = {
        "tests": cases,
        "failures": number(path, f"count({suite}/testcase/failure)"),
        "errors": number(path, f"count({suite}/testcase/error)"),
    }
    for what, count in counted.items():
        said = number(path, f"number(/testsuites/@{what})")
        if said != count:
            faults.append(f"/testsuites says {what}={said}, the file holds {count}")
        wanted = getattr(args, what)
        if wanted is not None and count != wanted:
            faults.append(f"{count} {what}, {wanted} expected")

    for attribute in ("classname", "name", "time"):
        if number(path, f"count({suite}/testcase[@{attribute}])") != cases:
            faults.append(f"a <testcase> without {attribute}")
    if number(path, f"count({suite}/testcase[string(number(@time)) = 'NaN'])") != 0:
        faults.append("a <testcase> time that is not a number of seconds")
    for problem in ("failure", "error"):
        if number(path, f"count(//{problem}[not(@message) or string-length(.) = 0])") != 0:
            faults.append(f"a <{problem}> without a message or a body")

    # classname and name in document order, one attribute a line, as
    # xmllint writes them back (escaped: raw quotes and line feeds cannot occur).
    lines = xpath(path, f"{suite}/testcase/@classname | {suite}/testcase/@name").splitlines()
    pairs = {}
    for at in range(0, len(lines) - 1, 2):
        pair = (lines[at].strip(), lines[at + 1].strip())
        if not pair[0].startswith("classname=") or not pair[1].startswith("name="):
            faults.append(f"unexpected attribute order: {pair}")
            break
        pairs[pair] = pairs.get(pair, 0) + 1
    if len(lines) != 2 * cases:
        faults.append(f"{len(lines)} classname and name attributes for {cases} cases")
    for pair, times in pairs.items():
        if times > 1:
            faults.append(f"{times} cases share {pair[0]} {pair[1]}")

    if args.contains:
        # Bodies as parsed text; attributes as xmllint writes them back.
        content = xpath(path, "string(/)") + xpath(path, "//@*")
        for wanted in args.contains:
            escaped = (wanted.replace("&", "&amp;").replace("<", "&lt;")
                       .replace(">", "&gt;").replace('"', "&quot;"))
            if wanted not in content and escaped not in content:
                faults.append(f"the file does not hold {wanted!r}")

    for fault in faults:
        print(f"{path}: {fault}")
    if faults:
        return 1
    print(f"{path}: parsed; {cases} cases, {counted['failures']} failures, "
          f"{counted['errors']} errors, every classname and name apart")
    return 0


if __name__ == "__main__":
    sys.exit(main())
