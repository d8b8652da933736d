"""Installed as a user installs it: the package by pip into a virtual
environment, the library by `cmake --install` into the same prefix, and
the package finds the library with no variable set."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kelvra_avi as k
from kelvra_avi import _native

SOURCE = Path(__file__).resolve().parents[1]


def build_dir() -> Path:
    """The build folder of the library under test (the folder of
    CMakeCache.txt above the library's path)."""
    for folder in Path(k.load_library().path).resolve().parents:
        if (folder / "CMakeCache.txt").exists():
            return folder
    pytest.skip("the library under test is not in a CMake build folder")


# pip builds in the folder it is given: a copy keeps the source tree clean.
def package_copy(tmp_path: Path) -> Path:
    copy = tmp_path / "src"
    copy.mkdir()
    for name in ("pyproject.toml", "README.md"):
        shutil.copy(SOURCE / name, copy / name)
    shutil.copytree(SOURCE / "kelvra_avi", copy / "kelvra_avi",
                    ignore=shutil.ignore_patterns("__pycache__", "_calls*"))
    return copy


def clean_env() -> dict:
    env = {key: value for key, value in os.environ.items()
           if key not in (k.ENV_VAR, "PYTHONPATH", "LD_LIBRARY_PATH", _native.EXTENSION_VAR)}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return env


@pytest.mark.skipif(os.environ.get(_native.NO_EXTENSION_VAR) != "1",
                    reason="pip installs no compiled module: the ctypes run covers it")
def test_pip_install_finds_the_library_installed_into_its_prefix(tmp_path):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("no cmake")
    build = build_dir()
    prefix = tmp_path / "env"
    env = clean_env()
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(prefix)],
                   check=True, capture_output=True, env=env)
    python = prefix / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-index", "--no-deps",
                    "--no-build-isolation", str(package_copy(tmp_path))],
                   check=True, capture_output=True, env=env, cwd=tmp_path)
    subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)],
                   check=True, capture_output=True, env=env)
    probe = ("import kelvra_avi, os\n"
             "lib = kelvra_avi.load_library()\n"
             "print(os.path.dirname(kelvra_avi.__file__))\n"
             "print(os.path.realpath(lib.path))\n"
             "w = kelvra_avi.Writer('x.avi'); w.add_video(4, 2, 25).write(bytes(24)); w.close()\n"
             "print(len(kelvra_avi.Reader('x.avi').stream(0)))\n")
    out = subprocess.run([str(python), "-c", probe], check=True, capture_output=True, text=True,
                         env=env, cwd=tmp_path).stdout.splitlines()
    package, library, frames = out
    assert Path(package).is_relative_to(prefix / "lib")  # the installed copy, not the source
    assert Path(library).parent == (prefix / "lib").resolve()
    assert frames == "1"


def test_the_loader_configuration_is_read_with_its_includes(tmp_path):
    (tmp_path / "conf.d").mkdir()
    (tmp_path / "conf.d" / "a.conf").write_text("/opt/a/lib\n# /opt/commented\n")
    (tmp_path / "conf.d" / "b.conf").write_text("/opt/b/lib  # trailing\n")
    (tmp_path / "ld.so.conf").write_text(f"include {tmp_path}/conf.d/*.conf\n/opt/c/lib\n"
                                         "include conf.d/none*.conf\n")
    assert _native._loader_dirs(tmp_path / "ld.so.conf") == [
        Path("/opt/a/lib"), Path("/opt/b/lib"), Path("/opt/c/lib"),
        Path("/usr/local/lib"), Path("/usr/local/lib64")]


def test_the_search_order_without_a_variable(monkeypatch):
    monkeypatch.delenv(k.ENV_VAR, raising=False)
    places = _native._candidates(None)
    here = Path(_native.__file__).resolve().parent
    first = [str(here / "libKelvraAVI2.so"), str(here / "libKelvraAVI2.so.0")]
    assert places[:2] == first
    in_prefix = str(Path(sys.prefix) / "lib" / "libKelvraAVI2.so.0")
    local = "/usr/local/lib/libKelvraAVI2.so.0"
    assert places.index(in_prefix) < places.index(local) < places.index("libKelvraAVI2.so.0")
    assert places[-1] == "libKelvraAVI2.so.0" and len(places) == len(set(places))
