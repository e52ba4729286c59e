"""zetmotion.log.port_log_file says where the library writes a port's log: each
case runs in a fresh process (the library fixes its default folder once per
process), opens ports on a simulated bus with logging on, and finds the log
file exactly where the function said before each opening, and nowhere else."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

import zetmotion

STEPS = textwrap.dedent("""
    import json, os, sys
    from zetmotion import log
    from zetmotion.sim import SimulatedBus

    said = []
    with SimulatedBus() as bus:
        for kind, arg in json.loads(sys.argv[1]):
            if kind == "mkdir":
                os.makedirs(arg)
            elif kind == "folder":
                try:
                    log.set_folder(arg)
                except FileNotFoundError:
                    pass
            elif kind == "name":
                try:
                    log.set_file_name(arg)
                except ValueError:
                    pass
            elif kind == "open":
                said.append(log.port_log_file(bus.port_number))
                with bus.connect():
                    pass
    print(json.dumps(said))
""")

DEFAULT = "home/.local/state/KESTRAV/Pellarino"

# (state home or None, steps; paths relative to the case's folder, the process
# running in its "work" folder; "N" the port number; the folders said, in order)
CASES = {
    "the default folder": (None, [("mkdir", f"../{DEFAULT}"), ("open", "")],
                           [f"{DEFAULT}/Modbus_Logfile_PortN.txt"]),
    "a relative state home is ignored": (
        "state", [("mkdir", f"../{DEFAULT}"), ("mkdir", "state/KESTRAV/Pellarino"), ("open", "")],
        [f"{DEFAULT}/Modbus_Logfile_PortN.txt"]),
    "an absolute state home, trailing slashes": (
        "{root}/xdg//", [("mkdir", "../xdg/KESTRAV/Pellarino"), ("open", "")],
        ["xdg/KESTRAV/Pellarino/Modbus_Logfile_PortN.txt"]),
    "no default folder: the current one": (None, [("open", "")], ["work/Modbus_Logfile_PortN.txt"]),
    "the default is fixed at the first opening": (
        None, [("open", ""), ("mkdir", f"../{DEFAULT}"), ("open", "")],
        ["work/Modbus_Logfile_PortN.txt", "work/Modbus_Logfile_PortN.txt"]),
    "a refused folder keeps the current one": (
        None, [("mkdir", f"../{DEFAULT}"), ("folder", "missing"), ("open", "")],
        ["work/Modbus_Logfile_PortN.txt"]),
    "a refused name before the first opening": (
        None, [("mkdir", f"../{DEFAULT}"), ("name", "a/b"), ("open", "")],
        [f"{DEFAULT}/Logfile_PortN.txt"]),
    "a relative folder and a name": (
        None, [("mkdir", "logs"), ("folder", "logs"), ("open", ""), ("name", "bench"), ("open", "")],
        ["work/logs/Modbus_Logfile_PortN.txt", "work/logs/bench_PortN.txt"]),
}


def log_files(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names if "_Port" in name)


@pytest.mark.parametrize("state, steps, expected", CASES.values(), ids=CASES.keys())
def test_the_port_log_is_where_the_function_says(tmp_path, state, steps, expected):
    work = tmp_path / "work"
    (tmp_path / "home").mkdir()
    work.mkdir()
    package = os.path.dirname(os.path.dirname(os.path.abspath(zetmotion.__file__)))
    env = {k: v for k, v in os.environ.items() if k != "XDG_STATE_HOME"}
    env.update(HOME=str(tmp_path / "home"),
               PYTHONPATH=os.pathsep.join(filter(None, [package, env.get("PYTHONPATH")])))
    if state is not None:
        env["XDG_STATE_HOME"] = state.format(root=tmp_path)
    run = subprocess.run([sys.executable, "-c", STEPS, json.dumps(steps)], cwd=work, env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    said = json.loads(run.stdout.splitlines()[-1])
    number = said[0].rsplit("_Port", 1)[1].split(".")[0]
    where = [os.path.relpath(os.path.join(work, path), tmp_path) for path in said]
    assert where == [e.replace("PortN", f"Port{number}") for e in expected]
    assert log_files(tmp_path) == sorted(set(where))  # the library wrote there, and only there
    if state is not None and state.startswith("{root}"):
        assert said[0].startswith(f"{tmp_path}/xdg/KESTRAV/")  # the library's own spelling
