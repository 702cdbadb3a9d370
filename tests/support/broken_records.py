#!/usr/bin/env python3
"""Writes records the schema must refuse, one fault each, made from the first
record of GOOD (a healthy pass with every production member):

  broken_records.py GOOD.jsonl OUT.jsonl VALIDATOR...

then runs VALIDATOR... --invalid --count N OUT.jsonl (validate_records.py and
its arguments), which shows that the schema catches each of the N faults.
"""
import copy
import json
import subprocess
import sys


def drop(key):
    return lambda r: r.pop(key)


def put(key, value):
    return lambda r: r.__setitem__(key, value)


def check(index, key, value):
    return lambda r: r["checks"][index].__setitem__(key, value)


FAULTS = [
    drop("format"),
    put("format", "kesta-pass/2"),
    put("verdict", "maybe"),
    drop("verdict"),
    put("pass", 0),
    put("started", "2026-12-22T18:30:01Z"),
    put("module_id", -1000),      # beyond what a reply's four characters carry
    put("software_version", 10000),
    put("answer", "yy"),
    put("serail", "SN4711"),
    put("serial", ""),
    put("serial", "SN\u00014711"),
    put("serial", "S" * 65),
    put("operator", 7),
    put("a0_limits", {"low": 100}),
    put("duration_ms", -5),
    put("checks", {}),
    check(0, "name", "read B 171"),
    check(0, "result", "ok"),
    lambda r: r["checks"][0].pop("got"),
    check(0, "result", "fail"),  # a failed check under the verdict pass
    lambda r: r["failures"].append("Error reading PORTB = 0. Should be 170"),
    put("opened", False),        # not opened, yet verdict pass and no reason
    lambda r: r.update(opened=False, verdict="not opened"),  # no reason given
    lambda r: r["patterns"].append(copy.deepcopy(r["patterns"][0])),
    lambda r: r["patterns"][0]["read"].pop("C"),
    put("verdict", "error"),     # the line went away, yet no reason
    put("error", "Input/output error"),  # a reason, yet the verdict pass
]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        good = json.loads(f.readline())
    assert good["verdict"] == "pass" and good["checks"], "GOOD's first record: a healthy pass"
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        for fault in FAULTS:
            record = copy.deepcopy(good)
            fault(record)
            out.write(json.dumps(record, ensure_ascii=False) + "\n")
    validator = sys.argv[3:] + ["--invalid", "--count", str(len(FAULTS)), sys.argv[2]]
    return subprocess.run(validator).returncode


if __name__ == "__main__":
    sys.exit(main())
