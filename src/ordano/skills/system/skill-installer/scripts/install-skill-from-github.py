#!/usr/bin/env python3
"""Installs a skill from a folder of a GitHub repository (or the curated
list) into the agent home's skills folder, then shows what was installed.
Nothing downloaded is run or made executable."""

import argparse
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path, PurePosixPath

from github_utils import CURATED_PATH, CURATED_REPO, Fetcher, check_repo, setting_int, skills_dir

NAME_RE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$")


def safe_name(name) -> str:
    if not isinstance(name, str) or not name or name in (".", "..") or "/" in name or "\\" in name or "\0" in name:
        raise SystemExit(f"refused: unsafe entry name {name!r}")
    return name


def collect(fetcher: Fetcher, repo: str, root: str, ref: str, max_files: int) -> list:
    """(relative path, bytes) of every file under root, walked breadth first."""
    files, queue = [], [PurePosixPath()]
    while queue:
        rel = queue.pop(0)
        remote = str(PurePosixPath(root) / rel) if str(rel) != "." else root
        for entry in fetcher.listing(repo, remote, ref):
            if not isinstance(entry, dict):
                raise SystemExit("refused: malformed folder listing")
            name = safe_name(entry.get("name"))
            kind = entry.get("type")
            child = rel / name
            if kind == "dir":
                queue.append(child)
            elif kind == "file":
                if len(files) >= max_files:
                    raise SystemExit("refused: the skill holds more files than ORDANO_SKILLS_MAX_FILES")
                files.append((child, fetcher.get(f"/repos/{repo}/contents/{root.strip('/')}/{child}", {"ref": ref}, raw=True)))
            else:
                raise SystemExit(f"refused: {child} is a {kind}, not a file or folder")
    return files


def skill_name(skill_md: bytes) -> str:
    lines = skill_md.decode("utf-8", errors="replace").split("\n")
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    if not lines or lines[0].strip() != "---":
        raise SystemExit("refused: SKILL.md has no YAML frontmatter delimited by ---")
    for line in lines[1:]:
        if line.strip() == "---":
            break
        key, sep, value = line.partition(":")
        if sep and key == "name":
            return value.strip().strip("\"'")
    raise SystemExit("refused: SKILL.md names no skill")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--curated", metavar="NAME", help="a skill of the curated list")
    source.add_argument("--path", help="the skill's folder in the repository")
    parser.add_argument("--repo", help="OWNER/REPO (default: the curated repository)")
    parser.add_argument("--ref", default="main")
    parser.add_argument("--name", help="install under this name instead of the skill's own")
    args = parser.parse_args()

    repo = check_repo(args.repo or CURATED_REPO)
    path = f"{CURATED_PATH}/{safe_name(args.curated)}" if args.curated else args.path.strip("/")
    if not path or any(part in ("", ".", "..") for part in path.split("/")):
        sys.exit(f"--path must be a folder of the repository, not {args.path!r}")

    fetcher = Fetcher()
    files = collect(fetcher, repo, path, args.ref, setting_int("ORDANO_SKILLS_MAX_FILES", 500))
    by_path = {str(rel): data for rel, data in files}
    if "SKILL.md" not in by_path:
        sys.exit(f"refused: {repo}/{path} holds no SKILL.md")
    name = args.name or skill_name(by_path["SKILL.md"])
    # fullmatch: "$" alone would also accept a name ending in a line feed.
    if not NAME_RE.fullmatch(name):
        sys.exit(f"refused: {name!r} is not a usable skill folder name")

    root = skills_dir()
    target = root / name
    if target.exists() or target.is_symlink():
        sys.exit(f"{target} already exists; remove it first to reinstall")
    root.mkdir(parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(prefix=f".install-{name}-", dir=root))
    try:
        for rel, data in files:
            dest = staging / rel
            dest.parent.mkdir(parents=True, exist_ok=True)
            # Created afresh, never through a link, and never executable.
            fd = os.open(dest, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
            with os.fdopen(fd, "wb") as handle:
                handle.write(data)
            os.chmod(dest, 0o644)
        os.rename(staging, target)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise

    print(f"Installed {name} from {repo}/{path}@{args.ref} into {target}")
    print("Files:")
    for rel, data in sorted(files, key=lambda f: str(f[0])):
        print(f"  {rel} ({len(data)} bytes)")
    print("----- SKILL.md -----")
    print(by_path["SKILL.md"].decode("utf-8", errors="replace").rstrip("\n"))
    print("----- end of SKILL.md -----")
    print("Nothing of this skill has been run. Show the user the files and SKILL.md above,")
    print("and use the skill only after they agree. A new session picks it up.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
