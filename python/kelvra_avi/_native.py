"""Loading libKelvraAVI2 and the ctypes view of its entry table.

The library exports 32 variables, each holding a pointer to one operation.
Each variable is read once, at load, and its pointer cast to a function
type with the signature declared in KelvraAVI2.h.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import importlib.machinery
import importlib.util
import glob
import os
import sys
import sysconfig
import threading
from pathlib import Path
from types import ModuleType
from typing import Any, Callable, Optional, Union

from .errors import LibraryNotFound

HRESULT = ctypes.c_int32
PAVIFILE = ctypes.c_void_p
PAVISTREAM = ctypes.c_void_p
_P = ctypes.POINTER
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_vp = ctypes.c_void_p
_cp = ctypes.c_char_p

ENV_VAR = "KELVRA_AVI2_LIBRARY"
# The compiled calls module: its path, or "1" in the second to take the
# ctypes path even where the module is present.
EXTENSION_VAR = "KELVRA_AVI2_EXTENSION"
NO_EXTENSION_VAR = "KELVRA_AVI2_NO_EXTENSION"
_SONAME = "libKelvraAVI2.so.0"


class RECT(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


class AVISTREAMINFOA(ctypes.Structure):
    _fields_ = [
        ("fccType", ctypes.c_uint32), ("fccHandler", ctypes.c_uint32),
        ("dwFlags", ctypes.c_uint32), ("dwCaps", ctypes.c_uint32),
        ("wPriority", ctypes.c_uint16), ("wLanguage", ctypes.c_uint16),
        ("dwScale", ctypes.c_uint32), ("dwRate", ctypes.c_uint32),
        ("dwStart", ctypes.c_uint32), ("dwLength", ctypes.c_uint32),
        ("dwInitialFrames", ctypes.c_uint32), ("dwSuggestedBufferSize", ctypes.c_uint32),
        ("dwQuality", ctypes.c_uint32), ("dwSampleSize", ctypes.c_uint32),
        ("rcFrame", RECT), ("dwEditCount", ctypes.c_uint32),
        ("dwFormatChangeCount", ctypes.c_uint32), ("szName", ctypes.c_char * 64),
    ]


# The library's AVISTREAMINFOA is 140 bytes; a different size here (an
# unusual ctypes layout) would make every stream call read or write beside
# the fields, so the package refuses to load.
if ctypes.sizeof(AVISTREAMINFOA) != 140:
    raise ImportError(f"kelvra_avi: ctypes lays AVISTREAMINFOA out in "
                      f"{ctypes.sizeof(AVISTREAMINFOA)} bytes, the library's is 140")

# name -> (result type, argument types); the narrow (A) forms only: paths
# are passed as bytes (os.fsencode), which the library takes as UTF-8.
_SIGNATURES: dict[str, tuple[Any, list[Any]]] = {
    "AVIFileOpenA": (HRESULT, [_P(PAVIFILE), _cp, _u32, _vp]),
    "AVIFileRelease": (HRESULT, [PAVIFILE]),
    "AVIFileWriteData": (HRESULT, [PAVIFILE, _u32, _vp, _i32]),
    "AVIFileReadData": (HRESULT, [PAVIFILE, _u32, _vp, _P(_i32)]),
    "AVIFileCreateStreamA": (HRESULT, [PAVIFILE, _P(PAVISTREAM), _P(AVISTREAMINFOA)]),
    "AVIFileGetStream": (HRESULT, [PAVIFILE, _P(PAVISTREAM), _u32, _i32]),
    "AVIStreamInfoA": (HRESULT, [PAVISTREAM, _P(AVISTREAMINFOA), _i32]),
    "AVIStreamSetFormat": (HRESULT, [PAVISTREAM, _i32, _vp, _i32]),
    "AVIStreamReadFormat": (HRESULT, [PAVISTREAM, _i32, _vp, _P(_i32)]),
    "AVIStreamWriteData": (HRESULT, [PAVISTREAM, _u32, _vp, _i32]),
    "AVIStreamReadData": (HRESULT, [PAVISTREAM, _u32, _vp, _P(_i32)]),
    "AVIStreamWrite": (HRESULT, [PAVISTREAM, _i32, _i32, _vp, _i32, _u32, _P(_i32), _P(_i32)]),
    "AVIStreamRead": (HRESULT, [PAVISTREAM, _i32, _i32, _vp, _i32, _P(_i32), _P(_i32)]),
    "AVIStreamRelease": (HRESULT, [PAVISTREAM]),
    "AVIFileCreateRandomAccessWriterA": (HRESULT, [_P(PAVIFILE), _cp]),
    "AVIFileCreateForwardReaderA": (HRESULT, [_P(PAVIFILE), _cp]),
    "AVIFileCreateAppendWriterA": (HRESULT, [_P(PAVIFILE), _cp]),
    "AVIFileUpdateHeaders": (HRESULT, [PAVIFILE]),
    "AVIFileFlush": (HRESULT, [PAVIFILE]),
    "AVIFileRepairA": (HRESULT, [_cp]),
    "AVIStreamPeek": (HRESULT, [PAVISTREAM, _P(ctypes.c_bool), _P(_i32)]),
    "AVIStreamWriteExt": (HRESULT, [PAVISTREAM, _i32, _i32, _vp, _i32, _u32, _P(_i32), _P(_i32),
                                    _vp, _i32]),
    "AVIStreamReadExt": (HRESULT, [PAVISTREAM, _i32, _i32, _vp, _i32, _P(_i32), _P(_i32),
                                   _vp, _P(_i32)]),
}


class Library:
    """The loaded library: one attribute per operation of the entry table."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        self.addresses: dict[str, int] = {}
        for name, (restype, argtypes) in _SIGNATURES.items():
            address = ctypes.c_void_p.in_dll(cdll, name).value
            if not address:
                raise LibraryNotFound(f"{path}: the table variable {name} is null", [path])
            setattr(self, name, ctypes.CFUNCTYPE(restype, *argtypes)(address))
            self.addresses[name] = address

    # Attribute access for the type checker: the operations are set in
    # __init__, each a ctypes function returning the HRESULT as an int.
    def __getattr__(self, name: str) -> Callable[..., int]:  # pragma: no cover
        raise AttributeError(name)


def _prefixes() -> list[Path]:
    """The prefixes an installed library may be under, most likely first:
    the one this package was installed into (<prefix>/lib/pythonX.Y/
    site-packages/kelvra_avi), then the running Python's."""
    here = Path(__file__).resolve().parent
    found: list[Path] = []
    if here.parent.name in ("site-packages", "dist-packages"):
        found.append(here.parents[3] if here.parents[1].name.startswith("python")
                     else here.parents[2])
    found += [Path(sys.prefix), Path(sys.base_prefix)]
    return found


def _loader_dirs(conf: Path = Path("/etc/ld.so.conf")) -> list[Path]:
    """The folders the dynamic loader's configuration names (ld.so.conf and
    the files it includes), with /usr/local/lib, where `cmake --install`
    puts the library by default: these are searched only through the
    loader's cache, which holds a library installed there only once
    ldconfig has run."""
    dirs: list[Path] = []

    def read(path: Path, depth: int) -> None:
        try:
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        except OSError:
            return
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if line.startswith("include") and depth < 4:
                pattern = line.split(None, 1)[1] if len(line.split(None, 1)) > 1 else ""
                base = Path(pattern) if os.path.isabs(pattern) else path.parent / pattern
                for included in sorted(glob.glob(str(base))):
                    read(Path(included), depth + 1)
            elif line.startswith("/"):
                dirs.append(Path(line))

    read(conf, 0)
    return dirs + [Path("/usr/local/lib"), Path("/usr/local/lib64")]


def _candidates(path: Optional[Union[str, os.PathLike[str]]]) -> list[str]:
    """Where to look, in order. An explicit path or the environment
    variable is taken alone: a wrong one is an error, not a reason to load
    some other copy of the library. Else: next to this package; in the
    lib folders of the prefix this package was installed into and of the
    running Python's prefix; what find_library finds; in the dynamic
    loader's configured folders and /usr/local/lib; last the soname,
    through the loader's own search ($LD_LIBRARY_PATH, its cache)."""
    if path is not None:
        return [os.fspath(path)]
    env = os.environ.get(ENV_VAR)
    if env:
        return [env]
    here = Path(__file__).resolve().parent
    found = [str(here / "libKelvraAVI2.so"), str(here / _SONAME)]
    folders = [prefix / lib for prefix in _prefixes() for lib in ("lib", "lib64")]
    machine = sysconfig.get_config_var("MULTIARCH")
    if machine:
        folders += [prefix / "lib" / machine for prefix in _prefixes()]
    installed = ctypes.util.find_library("KelvraAVI2")
    late = [installed] if installed else []
    late += [str(folder / _SONAME) for folder in _loader_dirs()]
    for candidate in [str(folder / _SONAME) for folder in folders] + late + [_SONAME]:
        if candidate not in found:
            found.append(candidate)
    return found


def _find_calls() -> Optional[ModuleType]:
    """The compiled calls module, found as the library is: the path in
    $KELVRA_AVI2_EXTENSION (a wrong one is an error), else the module next
    to this package; None when there is none or $KELVRA_AVI2_NO_EXTENSION
    is 1."""
    if os.environ.get(NO_EXTENSION_VAR) == "1":
        return None
    name = f"{__package__}._calls"
    explicit = os.environ.get(EXTENSION_VAR)
    if explicit:
        try:
            loader = importlib.machinery.ExtensionFileLoader(name, explicit)
            spec = importlib.util.spec_from_file_location(name, explicit, loader=loader)
            if spec is None:
                raise ImportError("not a module")
            module = importlib.util.module_from_spec(spec)
            loader.exec_module(module)
        except (ImportError, OSError) as error:
            raise ImportError(f"kelvra_avi: the compiled module in ${EXTENSION_VAR} "
                              f"({explicit}) does not load: {error}") from error
        return module
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


_lock = threading.Lock()
_loaded: Optional[Library] = None
# The compiled calls module, found at import (the writer's stream class
# derives from its base where it is present), and the same module once it
# is bound to the process's library; both None on the ctypes path.
calls_module: Optional[ModuleType] = _find_calls()
calls: Optional[ModuleType] = None


def _bind_calls(lib: Library) -> Optional[ModuleType]:
    if calls_module is not None:
        calls_module.bind(lib.addresses["AVIStreamWrite"], lib.addresses["AVIStreamRead"])
    return calls_module


def compiled() -> bool:
    """Whether the package makes its per-sample calls through the compiled
    module (else through ctypes). Loads the library if it is not loaded."""
    lib()
    return calls is not None


def load_library(path: Optional[Union[str, os.PathLike[str]]] = None) -> Library:
    """Loads the library: from `path` if given, else from $KELVRA_AVI2_LIBRARY,
    else next to this package, else the installed one (find_library, then
    the soname through the dynamic loader's search). Without `path` the
    result is cached for the process. Raises LibraryNotFound naming every
    place tried and why each failed."""
    global _loaded, calls
    if path is None and _loaded is not None:
        return _loaded
    with _lock:
        if path is None and _loaded is not None:
            return _loaded
        tried: list[str] = []
        for candidate in _candidates(path):
            looks_like_path = os.sep in candidate
            if looks_like_path and not os.path.exists(candidate):
                tried.append(f"{candidate} (no such file)")
                continue
            try:
                cdll = ctypes.CDLL(candidate)
            except OSError as error:
                tried.append(f"{candidate} ({error})")
                continue
            try:
                lib = Library(cdll, candidate)
            except (ValueError, LibraryNotFound) as error:
                tried.append(f"{candidate} ({error})")
                continue
            if path is None:
                calls = _bind_calls(lib)
                _loaded = lib
            return lib
        raise LibraryNotFound(
            "libKelvraAVI2 not found; tried: " + "; ".join(tried)
            + f". Install it (cmake --install BUILD_DIR --prefix {sys.prefix} puts it where "
            f"this Python looks) or set {ENV_VAR} to the library's path", tried)


def lib() -> Library:
    """The process's library, loaded on first use."""
    return _loaded if _loaded is not None else load_library()
