"""The server's --port takes 1 to 255 and names a number outside: the library
counts only the low 8 bits, so 256 would serve port 0 and 257 port 1."""
import pytest

from zetmotion.serve.cli import arguments


@pytest.mark.parametrize("text, words", [
    ("0", "--port is 1 to 255, not 0"),
    ("256", "--port is 1 to 255, not 256"),
    ("257", "--port is 1 to 255, not 257"),
    ("-3", "--port is 1 to 255, not -3"),
    ("three", "--port: 'three' is not a number"),
])
def test_port_numbers_outside_1_to_255_are_refused_by_number(capsys, text, words):
    with pytest.raises(SystemExit) as e:
        arguments(["--port", text, "--device", "/dev/ttyUSB0"])
    assert e.value.code == 2
    assert words in capsys.readouterr().err


def test_port_numbers_in_range_are_taken():
    assert arguments(["--port", "1", "--port", "255"]).port == [1, 255]
