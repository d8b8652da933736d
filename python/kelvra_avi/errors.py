"""The exceptions: one class for every failed call, carrying its HRESULT;
all of them OSErrors, the missing file a FileNotFoundError and the file
held by another open a PermissionError."""
from __future__ import annotations

import errno
import re
from importlib import resources
from typing import Any, Optional

# The result codes and their names come from result_codes.txt, the table
# this package shares with the kelvra-avi tool; its comment says how a row
# reads. It is package data, so an installed package carries it.
_TABLE = "result_codes.txt"
_CODE_ROW = re.compile(r"code[ \t]+(0x[0-9A-Fa-f]{8})[ \t]+([A-Z][A-Z0-9_]*)[ \t]*")
_SYSTEM_ROW = re.compile(
    r"system[ \t]+([1-9][0-9]*)[ \t]+([A-Za-z0-9](?:[A-Za-z0-9 -]*[A-Za-z0-9])?)[ \t]*")
_SKIPPED = re.compile(r"[ \t]*(?:#.*)?")
_SYSTEM_BASE = 0x80070000


def _read_table() -> tuple[dict[int, str], dict[int, str]]:
    """The table's code rows as {value: name} and its system error rows as
    {number: description}."""
    text = resources.files(__package__).joinpath(_TABLE).read_text(encoding="utf-8")
    codes: dict[int, str] = {}
    systems: dict[int, str] = {}
    for number, line in enumerate(text.splitlines(), 1):
        code = _CODE_ROW.fullmatch(line)
        system = _SYSTEM_ROW.fullmatch(line)
        if code:
            codes[int(code[1], 16)] = code[2]
        elif system and int(system[1]) <= 0xFFFF:
            systems[int(system[1])] = system[2]
        elif not _SKIPPED.fullmatch(line):
            raise ImportError(f"{_TABLE}:{number}: not a row: {line!r}")
    return codes, systems


_NAMES, _SYSTEM_NAMES = _read_table()
_VALUES = {name: value for value, name in _NAMES.items()}


def _code(name: str) -> int:
    if name not in _VALUES:
        raise ImportError(f"{_TABLE} has no row for {name}")
    return _VALUES[name]


S_OK = _code("S_OK")
S_FALSE = _code("S_FALSE")
E_NOTIMPL = _code("E_NOTIMPL")
E_POINTER = _code("E_POINTER")
E_UNEXPECTED = _code("E_UNEXPECTED")
E_INVALIDARG = _code("E_INVALIDARG")
E_OUTOFMEMORY = _code("E_OUTOFMEMORY")
E_AVI_BADFORMAT = _code("E_AVI_BADFORMAT")
E_AVI_NOMORESAMPLES = _code("E_AVI_NOMORESAMPLES")
E_AVI_WRITEFAULT = _code("E_AVI_WRITEFAULT")
E_AVI_BUFFERTOOSMALL = _code("E_AVI_BUFFERTOOSMALL")
E_AVI_NOSIDECHUNK = _code("E_AVI_NOSIDECHUNK")


def code_name(hresult: int) -> str:
    """The name of a result code: "E_AVI_BADFORMAT", "system error 2 (file
    not found)", or its hex value when the library does not define it."""
    hresult &= 0xFFFFFFFF
    if hresult in _NAMES:
        return _NAMES[hresult]
    if hresult & 0xFFFF0000 == _SYSTEM_BASE:
        number = hresult & 0xFFFF
        known = _SYSTEM_NAMES.get(number)
        return f"system error {number}" + (f" ({known})" if known else "")
    return f"0x{hresult:08X}"


# The errno of a failure where one fits, for code that handles OSError by
# its errno: the system errors by their number, and the library's own codes
# that are the usual errno's meaning.
_SYSTEM_ERRNO = {2: errno.ENOENT, 3: errno.ENOENT, 5: errno.EACCES, 6: errno.EBADF,
                 32: errno.EACCES, 80: errno.EEXIST, 112: errno.ENOSPC, 123: errno.EINVAL,
                 131: errno.EINVAL, 223: errno.EFBIG, 1113: errno.EILSEQ}
_CODE_ERRNO = {E_INVALIDARG: errno.EINVAL, E_OUTOFMEMORY: errno.ENOMEM, E_NOTIMPL: errno.ENOSYS,
               E_AVI_WRITEFAULT: errno.EIO}

# What to do about a failure, said after it.
_HINTS = {
    0x80070002: "check the path",
    0x80070003: "check that every folder of the path exists",
    0x80070005: "check the file's permissions",
    0x80070020: "another open holds the file (a writer still recording it, say): close "
                "that one, then open the file again",
    E_AVI_BADFORMAT: "the file is not an AVI file or is damaged; a recording whose writer died "
                     "reads with ForwardReader, or is made whole by repair()",
    E_AVI_NOMORESAMPLES: "there is no sample at or after that position",
    E_OUTOFMEMORY: "free memory, or read smaller pieces",
    0x80070070: "free space on the disk",
}


def errno_for(hresult: int) -> Optional[int]:
    """The errno that means what the result code means, or None."""
    hresult &= 0xFFFFFFFF
    if hresult in _CODE_ERRNO:
        return _CODE_ERRNO[hresult]
    if hresult & 0xFFFF0000 == _SYSTEM_BASE:
        return _SYSTEM_ERRNO.get(hresult & 0xFFFF)
    return None


class KelvraError(OSError):
    """A call into the library failed. An OSError: `hresult` is the code as
    an unsigned 32-bit number, `name` its name, `operation` what was being
    done, `path` (also `filename`) the file, `errno` the errno that means
    the same where one does (else None). The message ends with what to do
    about it where that is known; `hint` overrides it."""

    def __init__(self, hresult: int, operation: str = "", path: Optional[str] = None,
                 hint: Optional[str] = None) -> None:
        self.hresult = hresult & 0xFFFFFFFF
        self.name = code_name(self.hresult)
        self.operation = operation
        self.path = path
        self.hint = _HINTS.get(self.hresult) if hint is None else hint
        where = f"{path}: " if path else ""
        message = f"{where}{operation} failed: 0x{self.hresult:08X} {self.name}"
        if self.hint:
            message += f"; {self.hint}"
        super().__init__(message)
        # OSError's fields, set here so that str() stays the message above.
        self.errno = errno_for(self.hresult)
        self.strerror = self.name
        self.filename = path

    def __str__(self) -> str:
        # OSError would show "[Errno N] strerror: filename" from the fields.
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> tuple[Any, ...]:
        return (error_for, (self.hresult, self.operation, self.path, self.hint))


class SharingViolation(KelvraError, PermissionError):
    """0x80070020: another open of the file does not share this access
    (for instance a writer still holds the file). Also a PermissionError."""


class FileNotFound(KelvraError, FileNotFoundError):
    """0x80070002 / 0x80070003: the file, or a folder on its path, is
    missing. Also a FileNotFoundError."""


class NoMoreSamples(KelvraError):
    """E_AVI_NOMORESAMPLES: no sample at or after the position."""


class BadFormat(KelvraError):
    """E_AVI_BADFORMAT: a short read, or a structure that does not add up."""


class LibraryNotFound(OSError):
    """libKelvraAVI2 could not be loaded; `tried` lists each place and why."""

    def __init__(self, message: str, tried: list[str]) -> None:
        super().__init__(message)
        self.tried = tried

    def __reduce__(self) -> tuple[Any, ...]:
        return (LibraryNotFound, (str(self), self.tried))


_SUBCLASSES: dict[int, type[KelvraError]] = {
    0x80070020: SharingViolation,
    0x80070002: FileNotFound,
    0x80070003: FileNotFound,
    E_AVI_NOMORESAMPLES: NoMoreSamples,
    E_AVI_BADFORMAT: BadFormat,
}


def error_for(hresult: int, operation: str = "", path: Optional[str] = None,
              hint: Optional[str] = None) -> KelvraError:
    """The exception for a failed result: the subclass for its code, or KelvraError."""
    cls = _SUBCLASSES.get(hresult & 0xFFFFFFFF, KelvraError)
    return cls(hresult, operation, path, hint)


def check(hresult: int, operation: str, path: Optional[str] = None) -> int:
    """Returns a success result as is; raises the matching exception for a failure."""
    if hresult < 0:
        raise error_for(hresult, operation, path)
    return hresult
