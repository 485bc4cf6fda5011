#!/usr/bin/env python3
"""Lists the curated skills: the folders under a path of a GitHub
repository, each marked when it is already installed."""

import argparse
import sys

from github_utils import CURATED_PATH, CURATED_REPO, Fetcher, check_repo, skills_dir


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repo", default=CURATED_REPO)
    parser.add_argument("--path", default=CURATED_PATH)
    parser.add_argument("--ref", default="main")
    args = parser.parse_args()

    entries = Fetcher().listing(check_repo(args.repo), args.path, args.ref)
    names = sorted(e.get("name", "") for e in entries if isinstance(e, dict) and e.get("type") == "dir")
    installed = skills_dir()
    if not names:
        print(f"no skills under {args.repo}/{args.path}")
    for name in names:
        if not name or name.startswith(".") or "/" in name:
            continue
        mark = " (installed)" if (installed / name / "SKILL.md").is_file() else ""
        print(f"{name}{mark}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
