"""The serve command's start-up errors name the option and the cause, and it exits 2."""

from __future__ import annotations

import shutil
import socket
import subprocess
import sys

import pytest

from brokers import certificates, free_port, library_environment


def serve(*args: str, cwd) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "zetmotion", "serve", "--sim",
                           "--listen", "127.0.0.1:0", *args], cwd=cwd, env=library_environment(),
                          capture_output=True, text=True, timeout=60)


@pytest.fixture(scope="module")
def tls(tmp_path_factory):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed")
    return certificates(tmp_path_factory.mktemp("tls"))


def test_mqtt_tls_files_that_are_missing_or_do_not_match_are_named(tls, tmp_path):
    url = f"mqtts://127.0.0.1:{free_port()}/demo/start"
    cases = [
        (("--mqtt-ca", str(tmp_path / "no-such-ca.pem")), ["--mqtt-ca", "no-such-ca.pem",
                                                           "No such file"]),
        (("--mqtt-ca", str(tls["ca.pem"]), "--mqtt-cert", str(tls["client.pem"]),
          "--mqtt-key", str(tls["broker.key"])), ["--mqtt-key", "does not match"]),
        (("--mqtt-ca", str(tls["client.key"])), ["--mqtt-ca", "no CA certificates"]),
    ]
    for options, says in cases:
        result = serve("--mqtt", url, *options, cwd=tmp_path)
        assert result.returncode == 2, result
        assert all(s in result.stderr for s in says), result.stderr
        assert "cannot listen" not in result.stderr and "Traceback" not in result.stderr


def test_a_taken_gateway_port_is_named_as_the_gateways(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = serve("--modbus-tcp", f"127.0.0.1:{port}", cwd=tmp_path)
        web = serve("--listen", f"127.0.0.1:{port}", cwd=tmp_path)
    assert result.returncode == 2, result
    assert f"--modbus-tcp 127.0.0.1:{port}: cannot listen: Address already in use" in \
        result.stderr, result.stderr
    assert "Traceback" not in result.stderr
    assert web.returncode == 2 and f"cannot listen on 127.0.0.1:{port}" in web.stderr, web.stderr
