#!/usr/bin/env python3
"""Packs a skill folder into a distributable NAME.skill file (a zip archive
whose entries are NAME/...), after validating it."""

import sys
import zipfile
from pathlib import Path

from quick_validate import validate


def main() -> int:
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: package_skill.py SKILL_FOLDER [OUT_DIR]")
    folder = Path(sys.argv[1]).resolve()
    out_dir = Path(sys.argv[2]) if len(sys.argv) == 3 else Path.cwd()
    problems = validate(folder)
    if problems:
        for problem in problems:
            print(problem)
        return 1
    out_dir.mkdir(parents=True, exist_ok=True)
    archive = out_dir / f"{folder.name}.skill"
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as zf:
        for path in sorted(folder.rglob("*")):
            # Links are left out: an archive must not reach outside its folder.
            if path.is_symlink() or not path.is_file():
                continue
            zf.write(path, Path(folder.name) / path.relative_to(folder))
    print(f"packed {archive}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
