#!/usr/bin/env python3
"""Minimal validation of a skill folder: SKILL.md exists and its front
matter has a name matching the folder and a description, within the
limits the loader enforces."""

import sys
from pathlib import Path


def frontmatter(text: str):
    lines = [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
    if not lines or lines[0].strip() != "---":
        return None
    for end in range(1, len(lines)):
        if lines[end].strip() == "---":
            return lines[1:end] or None
    return None


def simple_fields(lines):
    """Top-level `key: value` pairs and the metadata block's pairs; enough
    for a check, not a YAML reader."""
    top, metadata, in_metadata = {}, {}, False
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        indented = line[0] in " \t"
        key, sep, value = line.strip().partition(":")
        if not sep:
            continue
        value = value.strip().strip("\"'")
        if indented and in_metadata:
            metadata[key.strip()] = value
        elif not indented:
            in_metadata = key.strip() == "metadata"
            top[key.strip()] = value
    return top, metadata


def validate(folder: Path) -> list:
    skill = folder / "SKILL.md"
    if not skill.is_file():
        return [f"{skill} is missing"]
    try:
        text = skill.read_text(encoding="utf-8")
    except UnicodeDecodeError:
        # The loader reads a skill file as UTF-8 text and refuses it the same way.
        return ["failed to read file: stream did not contain valid UTF-8"]
    lines = frontmatter(text)
    if lines is None:
        return ["missing YAML frontmatter delimited by ---"]
    top, metadata = simple_fields(lines)
    problems = []
    name = " ".join(top.get("name", "").split())
    description = " ".join(top.get("description", "").split())
    if not name:
        problems.append("missing field `name`")
    elif len(name) > 64:
        problems.append("invalid name: exceeds maximum length of 64 characters")
    elif name != folder.name:
        problems.append(f"name {name!r} differs from the folder's name {folder.name!r}")
    if not description:
        problems.append("missing field `description`")
    elif len(description) > 1024:
        problems.append("invalid description: exceeds maximum length of 1024 characters")
    if len(" ".join(metadata.get("short-description", "").split())) > 1024:
        problems.append("invalid metadata.short-description: exceeds maximum length of 1024 characters")
    return problems


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit("usage: quick_validate.py SKILL_FOLDER")
    problems = validate(Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    if not problems:
        print("skill is valid")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
