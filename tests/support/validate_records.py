#!/usr/bin/env python3
"""Validates pass records (JSON Lines) against kesta's record schema with a
real JSON Schema validator (python3-jsonschema, draft 2020-12).

  validate_records.py [--schema FILE] [--count N] [--invalid] FILE...

Every line of every FILE must be a record the schema accepts; with --invalid,
every line must be refused instead (a table of broken records shows that the
schema catches them). --count N: the files must hold N lines in all. A file
without lines fails: a test that produced no record proves nothing.
The schema defaults to record/kesta-pass.schema.json of this source tree.
Exit 0 when all is as asked, 1 otherwise, each bad line named as FILE:LINE.
"""
import argparse
import json
import os
import sys

from jsonschema import Draft202012Validator

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCHEMA = os.path.join(HERE, "..", "..", "record", "kesta-pass.schema.json")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", default=DEFAULT_SCHEMA)
    parser.add_argument("--count", type=int)
    parser.add_argument("--invalid", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)

    bad = 0
    lines = 0
    for path in args.files:
        with open(path, "rb") as f:
            data = f.read()
        if not data:
            print(f"{path}: no records")
            bad += 1
            continue
        if not data.endswith(b"\n"):
            print(f"{path}: the last line has no line feed")
            bad += 1
        for number, raw in enumerate(data.split(b"\n")[:-1] if data.endswith(b"\n")
                                     else data.split(b"\n"), start=1):
            lines += 1
            where = f"{path}:{number}"
            try:
                record = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as e:
                errors = [f"not JSON: {e}"]
            else:
                errors = [f"{'/'.join(map(str, e.absolute_path)) or '(record)'}: {e.message}"
                          for e in validator.iter_errors(record)]
            if args.invalid and not errors:
                print(f"{where}: accepted, though it should be refused: {raw[:200]!r}")
                bad += 1
            elif not args.invalid and errors:
                for error in errors:
                    print(f"{where}: {error}")
                bad += 1
            elif args.invalid:
                print(f"{where}: refused as it should be: {errors[0]}")
    if args.count is not None and lines != args.count:
        print(f"{lines} lines, {args.count} expected")
        bad += 1
    if bad:
        print(f"{bad} of {lines} lines wrong")
        return 1
    print(f"{lines} lines {'refused' if args.invalid else 'valid'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
