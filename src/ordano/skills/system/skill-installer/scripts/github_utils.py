"""Functions shared by the GitHub scripts: the API address and limits from
settings, and requests that are size-capped, time-limited and never
redirected elsewhere."""

import ipaddress
import json
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

DEFAULT_API_URL = "https://api.github.com"
CURATED_REPO = "quenlor/skills"
CURATED_PATH = "skills/.curated"


def setting_int(name: str, default: int) -> int:
    raw = os.environ.get(name, "").strip()
    if not raw:
        return default
    try:
        value = int(raw)
    except ValueError:
        sys.exit(f"{name} must be a whole number, not {raw!r}")
    if value <= 0:
        sys.exit(f"{name} must be above 0")
    return value


def api_url() -> str:
    url = (os.environ.get("ORDANO_SKILLS_API_URL", "").strip() or DEFAULT_API_URL).rstrip("/")
    parts = urllib.parse.urlsplit(url)
    host = parts.hostname or ""
    loopback = host == "localhost"
    try:
        loopback = loopback or ipaddress.ip_address(host).is_loopback
    except ValueError:
        pass
    if parts.scheme != "https" and not (parts.scheme == "http" and loopback):
        sys.exit(f"ORDANO_SKILLS_API_URL must be https (or http on a loopback address): {url}")
    return url


def skills_dir() -> Path:
    home = os.environ.get("QUENLOR_HOME") or str(Path.home() / ".quenlor")
    return Path(home) / "skills"


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        raise urllib.error.HTTPError(req.full_url, code, f"redirect to {newurl} refused", headers, fp)


class Fetcher:
    """Every request of one run shares one byte budget and one deadline."""

    def __init__(self):
        self.base = api_url()
        self.remaining = setting_int("ORDANO_SKILLS_MAX_BYTES", 10 * 1024 * 1024)
        self.deadline = time.monotonic() + setting_int("ORDANO_SKILLS_TIMEOUT_SECONDS", 120)
        self.token = os.environ.get("GITHUB_TOKEN") or os.environ.get("GH_TOKEN")
        self.opener = urllib.request.build_opener(NoRedirect)

    def get(self, path: str, query: dict, raw: bool = False) -> bytes:
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise SystemExit("time limit reached before the download finished")
        url = self.base + urllib.parse.quote(path) + "?" + urllib.parse.urlencode(query)
        request = urllib.request.Request(url)
        request.add_header("Accept", "application/vnd.github.raw" if raw else "application/vnd.github+json")
        request.add_header("User-Agent", "ordano-skill-installer")
        if self.token:
            request.add_header("Authorization", f"Bearer {self.token}")
        try:
            with self.opener.open(request, timeout=left) as response:
                chunks = []
                while True:
                    if time.monotonic() > self.deadline:
                        raise SystemExit("time limit reached before the download finished")
                    # read1: one receive at a time, so the deadline is checked between them.
                    chunk = response.read1(min(65536, self.remaining + 1))
                    if not chunk:
                        break
                    self.remaining -= len(chunk)
                    if self.remaining < 0:
                        raise SystemExit("download exceeds the size limit (ORDANO_SKILLS_MAX_BYTES)")
                    chunks.append(chunk)
                return b"".join(chunks)
        except urllib.error.HTTPError as error:
            raise SystemExit(f"request failed: {path}: HTTP {error.code} {error.reason}")
        except (urllib.error.URLError, TimeoutError, OSError) as error:
            reason = getattr(error, "reason", error)
            if isinstance(reason, TimeoutError) or "timed out" in str(reason):
                raise SystemExit("time limit reached before the download finished")
            raise SystemExit(f"request failed: {path}: {reason}")

    def listing(self, repo: str, path: str, ref: str) -> list:
        body = self.get(f"/repos/{repo}/contents/{path.strip('/')}", {"ref": ref})
        try:
            entries = json.loads(body)
        except ValueError:
            raise SystemExit(f"not a folder listing: {repo}/{path}")
        if not isinstance(entries, list):
            raise SystemExit(f"not a folder: {repo}/{path}")
        return entries


def check_repo(repo: str) -> str:
    owner, sep, name = repo.partition("/")
    ok = sep and owner and name and "/" not in name
    if not ok or any(part in (".", "..") for part in (owner, name)):
        sys.exit(f"--repo must be OWNER/REPO, not {repo!r}")
    return repo
