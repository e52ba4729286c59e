"""Installed, the package works anywhere: it imports without the native
library, its pytest fixture works the way the docs say (no double registration,
no port log in the test folder), and a cmake --install tree finds the library
and the simulator without environment variables."""
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from zetmotion import _loader, lib

PACKAGE = Path(__file__).resolve().parents[1] / "zetmotion"
ROOT = PACKAGE.parents[1]
BUILD = ROOT / "build" / "posix"


def copy_package(site: Path) -> Path:
    """The package alone in ``site``, away from the repository's build tree."""
    shutil.copytree(PACKAGE, site / "zetmotion", ignore=shutil.ignore_patterns("__pycache__", "static"))
    return site


def run(args, cwd, env, timeout=120):
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("ZETMOTION_LIBRARY", "ZETMOTION_SIM", "PYTHONPATH")}
    env.update(extra)
    return env


def test_imports_need_no_library(tmp_path):
    site = copy_package(tmp_path / "site")
    env = clean_env(PYTHONPATH=str(site), ZETMOTION_LIBRARY=str(tmp_path / "none.so"))
    code = textwrap.dedent("""
        import zetmotion, zetmotion.remote, zetmotion.pytest_plugin, zetmotion.checks
        from zetmotion import lib, _loader
        assert "path" not in vars(lib)
        assert zetmotion.TableItem(dw0=5).dw0 == 5 and lib.Result(6).c_name == "RETURN_R_NORESPONSE"
        try:
            lib.ZET_Close(1)
        except _loader.LibraryNotFound as e:
            print("not found:", str(e).splitlines()[1].strip())
    """)
    r = run([sys.executable, "-c", code], tmp_path, env)
    assert r.returncode == 0, r.stderr
    assert f"not found: {tmp_path / 'none.so'} (missing)" in r.stdout


def registered_entry_point(site: Path) -> None:
    """What pip's install leaves for the plugin: an entry point in a dist-info."""
    info = site / "zetmotion-0.1.0.dist-info"
    info.mkdir()
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: zetmotion\nVersion: 0.1.0\n")
    (info / "entry_points.txt").write_text(
        "[pytest11]\nzetmotion.pytest_plugin = zetmotion.pytest_plugin\n")


USER_TESTS = textwrap.dedent("""
    import pytest

    def test_home(sim_port):
        drive = sim_port[1]
        drive.servo_on()
        drive.home()
        assert drive.wait_in_position(timeout=5).actual_pos == 0

    @pytest.mark.sim_bus(slaves=(1, 2), faults={2: "silent"})
    def test_marker(sim_bus):
        assert sim_bus.slaves == (1, 2)
""")


@pytest.mark.parametrize("installed, conftest_line", [(True, True), (True, False), (False, True)],
                         ids=["entry point and conftest line", "entry point", "conftest line"])
def test_the_fixture_as_the_docs_say(tmp_path, installed, conftest_line):
    site = copy_package(tmp_path / "site")
    if installed:
        registered_entry_point(site)
    project = tmp_path / "project"
    project.mkdir()
    (project / "test_user.py").write_text(USER_TESTS)
    if conftest_line:
        (project / "conftest.py").write_text('pytest_plugins = ["zetmotion.pytest_plugin"]\n')
    home = tmp_path / "home"  # no application-data folder: the library's logs would land in cwd
    home.mkdir()
    env = clean_env(PYTHONPATH=str(site), HOME=str(home), XDG_STATE_HOME=str(home / "state"),
                    ZETMOTION_LIBRARY=os.environ.get("ZETMOTION_LIBRARY") or lib.load(),
                    ZETMOTION_SIM=os.environ.get("ZETMOTION_SIM") or _find_sim())
    r = run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "."], project, env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "2 passed" in r.stdout and "already registered" not in r.stdout + r.stderr
    assert sorted(p.name for p in project.iterdir() if p.name != "__pycache__") == \
        sorted(["test_user.py"] + (["conftest.py"] if conftest_line else []))


def _find_sim() -> str:
    from zetmotion.sim import find_program
    return find_program()


@pytest.mark.skipif(not (BUILD / "CMakeCache.txt").exists() or shutil.which("cmake") is None,
                    reason="needs the build tree build/posix and cmake")
def test_an_installed_tree_needs_no_environment(tmp_path):
    prefix = tmp_path / "prefix"
    r = run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], tmp_path, clean_env())
    assert r.returncode == 0, r.stderr
    # The Python cmake --install asks where packages go: the prefix's, else /usr/bin/python3.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    site = Path(run([python, str(ROOT / "cmake" / "python_site.py"), str(prefix)], tmp_path,
                    clean_env()).stdout.strip())
    assert (site / "zetmotion" / "port.py").exists()
    code = textwrap.dedent("""
        from zetmotion import lib
        from zetmotion.sim import SimulatedBus, find_program
        with SimulatedBus() as bus, bus.connect() as port:
            port[1].servo_on()
            print(lib.path, find_program(), port[1].actual_pos)
    """)
    r = run([python, "-c", code], tmp_path, clean_env(PYTHONPATH=str(site)))
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == [str(prefix / "lib" / "libzetmotion.so"),
                                str(prefix / "bin" / "zetmotion-sim"), "0"]


@pytest.mark.parametrize("package, prefix", [
    ("/opt/zm/lib/python3.11/site-packages/zetmotion", "/opt/zm"),
    ("/usr/local/lib/python3.11/dist-packages/zetmotion", "/usr/local"),
    ("/work/repo/python/zetmotion", None),
])
def test_the_install_prefix_is_found_from_the_package(package, prefix):
    found = _loader.install_prefix(Path(package))
    assert (str(found) if found else None) == prefix
