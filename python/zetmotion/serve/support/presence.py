"""The file that tells other programs (zet) which ports this server holds.

One JSON file per server process, for as long as it runs:
$XDG_RUNTIME_DIR/zetmotion/server-<pid>.json, or /tmp/zetmotion-<uid>/ when
XDG_RUNTIME_DIR is unset or not absolute (on Windows: zetmotion in the user's
temporary folder). The folder is private (0700), the file 0600. It holds the address without the token: the token is a secret.
"""

from __future__ import annotations

import json
import os
import tempfile
from pathlib import Path


def presence_folder() -> Path:
    if os.name == "nt":   # the user's own temporary folder
        return Path(tempfile.gettempdir()) / "zetmotion"
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime and os.path.isabs(runtime):
        return Path(runtime) / "zetmotion"
    return Path(f"/tmp/zetmotion-{os.getuid()}")


class PresenceFile:
    def __init__(self, url: str, ports: list[dict]) -> None:
        self.path = presence_folder() / f"server-{os.getpid()}.json"
        self._content = {"pid": os.getpid(), "url": url, "ports": ports}

    def write(self) -> None:
        folder = self.path.parent
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        if os.name != "nt":
            # A shared /tmp: the folder must be ours and private, not planted by someone else.
            if folder.is_symlink() or not folder.is_dir() or folder.lstat().st_uid != os.getuid():
                raise RuntimeError(f"{folder} is not a private folder of this user")
            os.chmod(folder, 0o700)
        temporary = folder / f".server-{os.getpid()}.json.tmp"
        flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0)
        fd = os.open(temporary, flags, 0o600)
        with os.fdopen(fd, "w") as out:
            json.dump(self._content, out)
            out.write("\n")
        os.replace(temporary, self.path)

    def remove(self) -> None:
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass
