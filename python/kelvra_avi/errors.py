"""The exceptions: one class for every failed call, carrying its HRESULT."""
from __future__ import annotations

from typing import Optional

S_OK = 0x00000000
S_FALSE = 0x00000001
E_NOTIMPL = 0x80004001
E_POINTER = 0x80004003
E_UNEXPECTED = 0x8000FFFF
E_INVALIDARG = 0x80070057
E_OUTOFMEMORY = 0x8007000E
E_AVI_BADFORMAT = 0x80400001
E_AVI_NOMORESAMPLES = 0x80400002
E_AVI_WRITEFAULT = 0x80400003
E_AVI_BUFFERTOOSMALL = 0x80400004
E_AVI_NOSIDECHUNK = 0x80400005

_NAMES = {
    S_OK: "S_OK", S_FALSE: "S_FALSE", E_NOTIMPL: "E_NOTIMPL", E_POINTER: "E_POINTER",
    E_UNEXPECTED: "E_UNEXPECTED", E_INVALIDARG: "E_INVALIDARG",
    E_OUTOFMEMORY: "E_OUTOFMEMORY", E_AVI_BADFORMAT: "E_AVI_BADFORMAT",
    E_AVI_NOMORESAMPLES: "E_AVI_NOMORESAMPLES", E_AVI_WRITEFAULT: "E_AVI_WRITEFAULT",
    E_AVI_BUFFERTOOSMALL: "E_AVI_BUFFERTOOSMALL", E_AVI_NOSIDECHUNK: "E_AVI_NOSIDECHUNK",
}
# System errors arrive as 0x80070000 | error number.
_SYSTEM_NAMES = {
    2: "file not found", 3: "path not found", 5: "access denied", 6: "invalid handle",
    32: "sharing violation", 112: "disk full", 1113: "no Unicode translation",
}


def code_name(hresult: int) -> str:
    """The name of a result code: "E_AVI_BADFORMAT", "system error 2 (file
    not found)", or its hex value when the library does not define it."""
    hresult &= 0xFFFFFFFF
    if hresult in _NAMES:
        return _NAMES[hresult]
    if hresult & 0xFFFF0000 == 0x80070000:
        number = hresult & 0xFFFF
        known = _SYSTEM_NAMES.get(number)
        return f"system error {number}" + (f" ({known})" if known else "")
    return f"0x{hresult:08X}"


class KelvraError(Exception):
    """A call into the library failed. `hresult` is the code as an unsigned
    32-bit number, `name` its name, `operation` what was being done."""

    def __init__(self, hresult: int, operation: str = "", path: Optional[str] = None) -> None:
        self.hresult = hresult & 0xFFFFFFFF
        self.name = code_name(self.hresult)
        self.operation = operation
        self.path = path
        where = f"{path}: " if path else ""
        super().__init__(f"{where}{operation} failed: 0x{self.hresult:08X} {self.name}")


class SharingViolation(KelvraError):
    """0x80070020: another open of the file does not share this access
    (for instance a writer still holds the file)."""


class FileNotFound(KelvraError):
    """0x80070002 / 0x80070003: the file, or a folder on its path, is missing."""


class NoMoreSamples(KelvraError):
    """E_AVI_NOMORESAMPLES: no sample at or after the position."""


class BadFormat(KelvraError):
    """E_AVI_BADFORMAT: a short read, or a structure that does not add up."""


class LibraryNotFound(OSError):
    """libKelvraAVI2 could not be loaded; `tried` lists each place and why."""

    def __init__(self, message: str, tried: list[str]) -> None:
        super().__init__(message)
        self.tried = tried


_SUBCLASSES: dict[int, type[KelvraError]] = {
    0x80070020: SharingViolation,
    0x80070002: FileNotFound,
    0x80070003: FileNotFound,
    E_AVI_NOMORESAMPLES: NoMoreSamples,
    E_AVI_BADFORMAT: BadFormat,
}


def error_for(hresult: int, operation: str = "", path: Optional[str] = None) -> KelvraError:
    """The exception for a failed result: the subclass for its code, or KelvraError."""
    cls = _SUBCLASSES.get(hresult & 0xFFFFFFFF, KelvraError)
    return cls(hresult, operation, path)


def check(hresult: int, operation: str, path: Optional[str] = None) -> int:
    """Returns a success result as is; raises the matching exception for a failure."""
    if hresult < 0:
        raise error_for(hresult, operation, path)
    return hresult
