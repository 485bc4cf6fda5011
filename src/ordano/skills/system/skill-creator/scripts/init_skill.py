#!/usr/bin/env python3
"""Creates a new skill folder from a template, optionally with scripts,
references and assets folders and example files in them."""

import argparse
import re
import sys
from pathlib import Path

NAME_RE = re.compile(r"^[a-z0-9]+(?:-[a-z0-9]+)*$")
RESOURCES = ("scripts", "references", "assets")

TEMPLATE = """---
name: {name}
description: TODO say what {name} does and which requests it answers.
metadata:
  short-description: TODO a few words
---

# {title}

TODO: the steps to follow when this skill is used.
"""

EXAMPLES = {
    "scripts": ("example.py", '#!/usr/bin/env python3\n"""An example script of the skill."""\n\nprint("hello from {name}")\n'),
    "references": ("example.md", "# Reference\n\nLonger material the skill loads only when needed.\n"),
    "assets": ("example.txt", "A template or file the skill copies into its output.\n"),
}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("name")
    parser.add_argument("--path", required=True, help="folder to create the skill in")
    parser.add_argument("--resources", default="", help="comma-separated: " + ",".join(RESOURCES))
    parser.add_argument("--examples", action="store_true", help="put an example file in each resource folder")
    args = parser.parse_args()

    # fullmatch: "$" alone would also accept a name ending in a line feed.
    if not NAME_RE.fullmatch(args.name) or len(args.name) > 64:
        sys.exit(f"invalid skill name: {args.name!r} (lower-case letters, digits and hyphens, at most 64)")
    resources = [r for r in args.resources.split(",") if r]
    unknown = [r for r in resources if r not in RESOURCES]
    if unknown:
        sys.exit(f"unknown resource folders: {', '.join(unknown)}")

    folder = Path(args.path) / args.name
    if folder.exists():
        sys.exit(f"{folder} already exists")
    folder.mkdir(parents=True)
    title = args.name.replace("-", " ").capitalize()
    (folder / "SKILL.md").write_text(TEMPLATE.format(name=args.name, title=title), encoding="utf-8")
    for resource in resources:
        (folder / resource).mkdir()
        if args.examples:
            file_name, text = EXAMPLES[resource]
            (folder / resource / file_name).write_text(text.format(name=args.name), encoding="utf-8")
    print(f"created {folder}")
    for path in sorted(folder.rglob("*")):
        print(f"  {path.relative_to(folder)}{'/' if path.is_dir() else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
