"""Result codes, their names and exceptions, against the public header."""
import errno
import os
import pickle
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from kelvra_avi import errors

PACKAGE = Path(errors.__file__).resolve().parent
HEADER = Path(__file__).resolve().parents[2] / "include" / "KelvraAVI2.h"
# `#define NAME KELVRA_HRESULT(0x...u)`: the result codes of the header.
DEFINE = re.compile(r"^#define[ \t]+([A-Z_][A-Z0-9_]*)[ \t]+"
                    r"KELVRA_HRESULT\((0x[0-9A-Fa-f]+)u\)[ \t]*$", re.MULTILINE)


def test_every_code_of_the_header_is_a_constant_with_its_name():
    codes = {m[1]: int(m[2], 16) for m in DEFINE.finditer(HEADER.read_text())}
    assert {"S_OK", "E_UNEXPECTED", "E_AVI_NOSIDECHUNK"} <= codes.keys()
    for name, value in codes.items():
        assert getattr(errors, name, None) == value, name
        assert errors.code_name(value) == name


# (code, name, class, the standard class it also is, errno, what the message
# ends with after the name).
@pytest.mark.parametrize("hresult, name, cls, standard, number, hint", [
    (0x80070002, "system error 2 (file not found)", errors.FileNotFound, FileNotFoundError,
     errno.ENOENT, "; check the path"),
    (0x80070003, "system error 3 (path not found)", errors.FileNotFound, FileNotFoundError,
     errno.ENOENT, "; check that every folder of the path exists"),
    (0x80070020, "system error 32 (sharing violation)", errors.SharingViolation,
     PermissionError, errno.EACCES, "; another open holds the file (a writer still recording "
     "it, say): close that one, then open the file again"),
    (0x80070459, "system error 1113 (no Unicode translation)", errors.KelvraError, OSError,
     errno.EILSEQ, ""),
    (0x80070004, "system error 4", errors.KelvraError, OSError, None, ""),
    (0x80400002 - (1 << 32), "E_AVI_NOMORESAMPLES", errors.NoMoreSamples, OSError, None,
     "; there is no sample at or after that position"),  # as ctypes returns it
    (0x80400001, "E_AVI_BADFORMAT", errors.BadFormat, OSError, None,
     "; the file is not an AVI file or is damaged; a recording whose writer died reads with "
     "ForwardReader, or is made whole by repair()"),
    (0x80070057, "E_INVALIDARG", errors.KelvraError, OSError, errno.EINVAL, ""),
    (0x8007000E, "E_OUTOFMEMORY", errors.KelvraError, OSError, errno.ENOMEM,
     "; free memory, or read smaller pieces"),
    (0x80012345, "0x80012345", errors.KelvraError, OSError, None, ""),
])
def test_each_failure_has_its_name_and_exception(hresult, name, cls, standard, number, hint):
    error = errors.error_for(hresult, "open", "x.avi")
    assert type(error) is cls
    assert isinstance(error, standard) and isinstance(error, OSError)
    unsigned = hresult & 0xFFFFFFFF
    assert (error.hresult, error.name, error.errno, error.filename) == \
        (unsigned, name, number, "x.avi")
    assert str(error) == f"x.avi: open failed: 0x{unsigned:08X} {name}{hint}"
    # Handled as the standard class, and kept whole through pickling.
    try:
        raise error
    except standard as caught:
        assert caught is error
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), again.hresult, str(again)) == (cls, unsigned, str(error))


def test_a_hint_given_replaces_the_usual_one():
    error = errors.error_for(0x80070057, "readinto", "x.avi", hint="pass 10 bytes")
    assert str(error) == "x.avi: readinto failed: 0x80070057 E_INVALIDARG; pass 10 bytes"


def appended(row):
    return lambda text: text + row + "\n"


# Each change to a copy of the table, and what the import then says; {end}
# is the number of a line appended to the table.
@pytest.mark.parametrize("change, message", [
    (appended("code 0x8040000 E_AVI_SHORT"), "result_codes.txt:{end}: not a row"),
    (appended("system 70000 beyond sixteen bits"), "result_codes.txt:{end}: not a row"),
    (appended('system 2 file "not" found'), "result_codes.txt:{end}: not a row"),
    (lambda text: text.replace("E_AVI_NOSIDECHUNK", "E_AVI_OTHER"),
     "result_codes.txt has no row for E_AVI_NOSIDECHUNK"),
], ids=["short value", "large number", "quotes", "code missing"])
def test_a_table_that_does_not_read_stops_the_import(tmp_path, change, message):
    copy = tmp_path / "kelvra_avi"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__"))
    table = copy / "result_codes.txt"
    text = table.read_text()
    table.write_text(change(text))
    child = subprocess.run([sys.executable, "-c", "import kelvra_avi.errors"], cwd=tmp_path,
                           env={**os.environ, "PYTHONPATH": str(tmp_path)}, capture_output=True,
                           text=True)
    assert child.returncode != 0
    assert "ImportError: " + message.format(end=text.count("\n") + 1) in child.stderr
