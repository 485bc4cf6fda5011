"""Functions shared by the plan scripts: where plans live, name checks and
the front matter of a plan file."""

import os
import re
import sys
from pathlib import Path

NAME_RE = re.compile(r"^[a-z0-9]+(?:-[a-z0-9]+)*$")


def plans_dir() -> Path:
    home = os.environ.get("QUENLOR_HOME") or str(Path.home() / ".quenlor")
    return Path(home) / "plans"


def plan_path(name: str) -> Path:
    # fullmatch: "$" alone would also accept a name ending in a line feed.
    if not NAME_RE.fullmatch(name) or len(name) > 64:
        sys.exit(f"invalid plan name: {name!r} (lower-case letters, digits and hyphens, at most 64)")
    return plans_dir() / f"{name}.md"


def read_frontmatter(path: Path) -> dict:
    """The key: value lines between the opening and closing '---' lines;
    the body is never read."""
    fields = {}
    # A plan edited in another encoding still lists, with U+FFFD for what
    # is not UTF-8, rather than ending the listing of every plan.
    with path.open(encoding="utf-8", errors="replace") as handle:
        if handle.readline().strip() != "---":
            return fields
        for line in handle:
            if line.strip() == "---":
                return fields
            key, sep, value = line.partition(":")
            if sep:
                fields[key.strip()] = value.strip()
    return {}


def one_line(text: str) -> str:
    return " ".join(text.split())
