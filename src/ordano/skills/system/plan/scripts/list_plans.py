#!/usr/bin/env python3
"""Lists the saved plans from their front matter only."""

import sys

from plan_utils import plans_dir, read_frontmatter


def main() -> int:
    folder = plans_dir()
    paths = sorted(folder.glob("*.md")) if folder.is_dir() else []
    if not paths:
        print(f"no plans in {folder}")
        return 0
    for path in paths:
        fields = read_frontmatter(path)
        name = fields.get("name", path.stem)
        status = fields.get("status", "?")
        updated = fields.get("updated", "?")
        print(f"{name}\t{status}\t{updated}\t{fields.get('description', '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
