#!/usr/bin/env python3
"""Prints one plan's front matter as JSON, without reading its body."""

import json
import sys

from plan_utils import plan_path, read_frontmatter


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit("usage: read_plan_frontmatter.py NAME")
    path = plan_path(sys.argv[1])
    if not path.is_file():
        sys.exit(f"no plan named {sys.argv[1]} ({path})")
    print(json.dumps(read_frontmatter(path), indent=2, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
