"""What the server tests share: the serve command as a process, and headless Chromium."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
ARTEFACTS = Path(os.environ.get("ZM_ARTEFACTS", ROOT / "build" / "artefacts"))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


class Served:
    """The serve command (with its simulated bus unless told otherwise), and the API
    through its token."""

    def __init__(self, options=("--sim",), cwd=None, listen="127.0.0.1:0",
                 files: int | None = None) -> None:
        """files: the server's file limit (soft and hard), when not this process's."""
        env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))

        def limit_files() -> None:
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        self.process = subprocess.Popen(
            [sys.executable, "-m", "zetmotion", "serve", *options, "--listen", listen],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd=cwd,
            preexec_fn=limit_files if files else None)
        deadline = time.monotonic() + 30
        self.link = None
        seen = []
        while self.link is None and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            seen.append(line)
            found = re.search(r"open (http://\S+)", line)
            if found:
                self.link = found.group(1)
        if self.link is None:
            self.stop()
            pytest.fail("the server did not start:\n" + "".join(seen))
        self.base = self.link.split("/login")[0]
        self.token = self.link.split("token=")[1]
        self.started = seen   # what it printed up to the link

    def api(self, method: str, path: str, body=None, client: str | None = None):
        """The decoded reply; an error reply raises urllib's HTTPError (see reply())."""
        return self.reply(method, path, body, client, check=True)[1]

    def reply(self, method: str, path: str, body=None, client: str | None = None,
              check: bool = False):
        """(status, decoded body); client names the script, as X-Zetmotion-Client."""
        headers = {"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"}
        if client:
            headers["X-Zetmotion-Client"] = client
        request = urllib.request.Request(
            f"{self.base}/api/v1{path}", method=method,
            data=None if body is None else json.dumps(body).encode(), headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=15) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            if check:
                raise
            return error.code, json.loads(error.read())

    def status(self, slave: int) -> dict:
        return self.api("GET", f"/drives/1/{slave}")

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def chromium(profile: Path):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     f"--user-data-dir={profile}", "--window-size=1280,800"):
        options.add_argument(argument)
    if os.geteuid() == 0:   # Chromium refuses to run as root inside its sandbox
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service(DRIVER), options=options)
    # A 1280x800 page, whatever room the headless window keeps for itself.
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    return browser


def have_chromium() -> bool:
    return os.path.exists(CHROMIUM) and os.path.exists(DRIVER)


def until(condition, timeout=5.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"timed out waiting for {what}")


def settled(served: Served, slave: int) -> bool:
    """Not moving, and the position the same over 300 ms."""
    first = served.status(slave)
    time.sleep(0.3)
    second = served.status(slave)
    return not second["flags"]["moving"] and first["actual"] == second["actual"]
