"""The file that tells other programs (zet) which ports this server holds.

One JSON file per server process, for as long as it runs:
$XDG_RUNTIME_DIR/zetmotion/server-<pid>.json, or /tmp/zetmotion-<uid>/ when
XDG_RUNTIME_DIR is unset or not absolute. The folder is private (0700), the file
0600. It holds the address without the token: the token is a secret.
"""

from __future__ import annotations

import json
import os
from pathlib import Path


def presence_folder() -> Path:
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
        info = folder.lstat()
        # A shared /tmp: the folder must be ours and private, not planted by someone else.
        if not folder.is_dir() or folder.is_symlink() or info.st_uid != os.getuid():
            raise RuntimeError(f"{folder} is not a private folder of this user")
        os.chmod(folder, 0o700)
        temporary = folder / f".server-{os.getpid()}.json.tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "w") as out:
            json.dump(self._content, out)
            out.write("\n")
        os.replace(temporary, self.path)

    def remove(self) -> None:
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass
