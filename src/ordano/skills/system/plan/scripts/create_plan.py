#!/usr/bin/env python3
"""Creates or overwrites a plan file: the front matter from the arguments,
the body from standard input."""

import argparse
import datetime
import os
import sys
import tempfile

from plan_utils import one_line, plan_path, plans_dir

STATUSES = ("draft", "active", "done")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("name")
    parser.add_argument("--description", required=True)
    parser.add_argument("--status", default="draft", choices=STATUSES)
    args = parser.parse_args()

    path = plan_path(args.name)
    body = sys.stdin.read()
    updated = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    text = (
        "---\n"
        f"name: {args.name}\n"
        f"description: {one_line(args.description)}\n"
        f"status: {args.status}\n"
        f"updated: {updated}\n"
        "---\n\n"
        f"{body.rstrip()}\n"
    )
    folder = plans_dir()
    folder.mkdir(parents=True, exist_ok=True)
    existed = path.exists()
    # Written to a temporary file and renamed, so a plan is never half written.
    fd, tmp = tempfile.mkstemp(prefix=f".{args.name}.", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(tmp, path)
    print(f"{'updated' if existed else 'created'} {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
