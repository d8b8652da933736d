"""Reading: the index-based reader for finished (or repaired) files, and
the forward reader for recordings whose writer died."""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from fractions import Fraction
from typing import (TYPE_CHECKING, Any, Callable, Generic, Iterator, Literal, Optional, TypeVar,
                    Union, overload)

from . import _native
from ._deprecated import renamed_keywords, warn_attribute
from .errors import (E_AVI_BADFORMAT, E_AVI_NOMORESAMPLES, E_AVI_NOSIDECHUNK, E_INVALIDARG,
                     KelvraError, check, error_for)
from .formats import (BitmapInfo, Buffer, FourCC, WaveFormat, buffer_pointer, first_riff_form,
                      fourcc, fourcc_text, stream_types)

if TYPE_CHECKING:
    from numpy.typing import NDArray

PathLike = Union[str, bytes, "os.PathLike[str]"]

try:  # numpy is optional: as_array=True needs it
    import numpy as _np
except ImportError:  # pragma: no cover
    _np = None


@dataclass(frozen=True, repr=False)
class StreamInfo:
    """A stream's header, name and format, as the library reports them.
    `stream_type` is the type as text ("vids"), `stream_format` the
    format's bytes; `bitmap` / `wave` the format read as a
    BITMAPINFOHEADER (video) or WAVEFORMATEX (audio)."""
    stream_type: str
    handler: str
    flags: int
    priority: int
    language: int
    scale: int
    rate_value: int
    start: int
    length: int
    suggested_buffer_size: int
    quality: int
    sample_size: int
    frame: tuple[int, int, int, int]
    name: str
    stream_format: bytes
    bitmap: Optional[BitmapInfo]
    wave: Optional[WaveFormat]

    @property
    def rate(self) -> Optional[Fraction]:
        """Samples a second (dwRate / dwScale); None when dwScale is 0."""
        return Fraction(self.rate_value, self.scale) if self.scale else None

    @property
    def type(self) -> str:
        """Deprecated name of stream_type."""
        warn_attribute(self, "type", "stream_type")
        return self.stream_type

    @property
    def format(self) -> bytes:
        """Deprecated name of stream_format."""
        warn_attribute(self, "format", "stream_format")
        return self.stream_format

    def __repr__(self) -> str:
        return (f"<{self.__class__.__name__} {self.stream_type!r} handler {self.handler!r} "
                f"name {self.name!r}, rate {self.rate}, length {self.length}, "
                f"{len(self.stream_format)}-byte format>")


StreamInfo.__init__ = renamed_keywords(  # type: ignore[method-assign]
    type="stream_type", format="stream_format")(StreamInfo.__init__)


def _read_info(handle: int, path: str) -> StreamInfo:
    lib = _native.lib()
    psi = _native.AVISTREAMINFOA()
    check(lib.AVIStreamInfoA(handle, ctypes.byref(psi), ctypes.sizeof(psi)), "AVIStreamInfoA", path)
    size = ctypes.c_int32(0)
    check(lib.AVIStreamReadFormat(handle, 0, None, ctypes.byref(size)), "AVIStreamReadFormat", path)
    buffer = ctypes.create_string_buffer(max(1, size.value))
    check(lib.AVIStreamReadFormat(handle, 0, buffer, ctypes.byref(size)), "AVIStreamReadFormat", path)
    fmt = buffer.raw[:size.value]
    type_text = fourcc_text(psi.fccType)
    r = psi.rcFrame
    return StreamInfo(
        stream_type=type_text, handler=fourcc_text(psi.fccHandler), flags=psi.dwFlags,
        priority=psi.wPriority, language=psi.wLanguage, scale=psi.dwScale,
        rate_value=psi.dwRate, start=psi.dwStart, length=psi.dwLength,
        suggested_buffer_size=psi.dwSuggestedBufferSize, quality=psi.dwQuality,
        sample_size=psi.dwSampleSize, frame=(r.left, r.top, r.right, r.bottom),
        name=psi.szName.decode("utf-8", "replace"), stream_format=fmt,
        bitmap=BitmapInfo.parse(fmt) if type_text == "vids" else None,
        wave=WaveFormat.parse(fmt) if type_text == "auds" else None)


def _read_data(call: Callable[..., int], handle: int, ckid: FourCC, what: str,
               path: str) -> Optional[bytes]:
    """A data chunk by id through AVIFileReadData / AVIStreamReadData; None when absent."""
    size = ctypes.c_int32(0)
    hr = call(handle, fourcc(ckid), None, ctypes.byref(size))
    if hr & 0xFFFFFFFF == E_INVALIDARG:
        return None
    check(hr, what, path)
    buffer = ctypes.create_string_buffer(max(1, size.value))
    check(call(handle, fourcc(ckid), buffer, ctypes.byref(size)), what, path)
    return buffer.raw[:size.value]


def _open_stream(file_handle: int, stream_type: int, place: int, path: str) -> Optional[int]:
    """The stream of this type that comes `place`-th (from 0) among the
    file's streams of that type; None for a stream without samples."""
    handle = ctypes.c_void_p()
    hr = _native.lib().AVIFileGetStream(file_handle, ctypes.byref(handle), stream_type, place)
    if hr & 0xFFFFFFFF == E_AVI_NOMORESAMPLES:
        return None
    check(hr, "AVIFileGetStream", path)
    return handle.value


class _Fields:
    """ReaderStream's base on the ctypes path: its fields are plain
    attributes and readinto() and get() the general ones. Where the
    compiled module is present the base is its ReaderBase instead, which
    keeps the same fields and makes their common case itself."""

    def readinto(self, i: int, out: Buffer) -> int:
        """See ReaderStream._readinto_general."""
        return self._readinto_general(i, out)  # type: ignore[attr-defined]

    def get(self, i: int, as_array: bool = False) -> Any:
        """See ReaderStream._get_general."""
        return self._get_general(i, as_array)  # type: ignore[attr-defined]


_Base: Any = _native.calls_module.ReaderBase if _native.calls_module is not None else _Fields


class ReaderStream(_Base):  # type: ignore[misc]
    """One stream of a Reader: random access by sample position, iteration
    in order.

    Positions are the stream's time positions (frame numbers for video,
    sample frames for audio), len() is the stream's length in them, and
    a read returns the whole chunk that holds the position. Iteration
    yields every chunk once, in order, one read each. A random read is
    looked up through the indexes (the super index, then one standard
    index); a standard index stores no per-chunk durations, so within one
    the library places a position by proportion: exact when the chunks
    count the same number of samples (video frames, equal audio blocks),
    approximate for audio blocks of uneven length (iterate those). When
    a read has reached the end of the stream the library's handle is done;
    the next read opens a new one.

    Key frames: the index-based reader does not report them, so key()
    raises NotImplementedError; the ForwardReader reports them.

    readinto(i, out) and get(i, as_array=False) are _readinto_general and
    _get_general; their common case (an int position within the stream)
    is made by the compiled module where it is present.
    """

    def __init__(self, reader: "Reader", stream_type: int, place: int, handle: int,
                 number: int) -> None:
        self._reader = reader
        self._stream_type = stream_type
        self._place = place
        self._number = number
        self._handle: Optional[int] = handle
        self._used = False
        self.info = _read_info(handle, reader.path)
        self._length = self.info.length
        self._buffer = bytearray(max(4096, self.info.suggested_buffer_size))
        self._side_capacity = 4096
        self._calls = _native.calls  # the compiled calls; None on the ctypes path

    def __len__(self) -> int:
        return self.info.length

    def __repr__(self) -> str:
        state = "open" if self._handle is not None else "closed"
        return (f"<{self.__class__.__name__} {self.info.stream_type!r} #{self._number} of "
                f"{self._reader.path!r} {state}, length {self.info.length}>")

    def _live_handle(self) -> int:
        if self._handle is None:
            raise ValueError("the reader is closed")
        return self._handle

    def _reopen(self) -> None:
        """A new library handle: one whose stream has reached its end answers
        every later read with E_AVI_NOMORESAMPLES."""
        old, self._handle = self._handle, None
        if old is not None:
            _native.lib().AVIStreamRelease(old)
        fresh = _open_stream(self._reader.handle, self._stream_type, self._place,
                             self._reader.path)
        if fresh is None:
            raise error_for(E_AVI_NOMORESAMPLES, "AVIFileGetStream", self._reader.path)
        self._handle, self._used = fresh, False

    def _position(self, i: int) -> int:
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError(f"position {i} out of range (length {len(self)})")
        return i

    def _call(self, read: Callable[[int], int]) -> int:
        """Runs read(handle) -> HRESULT, on a new handle when the current one
        has reached its end."""
        hr = read(self._live_handle())
        if hr & 0xFFFFFFFF == E_AVI_NOMORESAMPLES and self._used:
            self._reopen()
            hr = read(self._live_handle())
        self._used = True
        return hr

    def _read_into(self, position: int, address: int, capacity: int,
                   handle: Optional[int] = None) -> int:
        """Reads the chunk at `position` into memory at `address`; its size.
        Raises NoMoreSamples past the end, E_INVALIDARG when it does not fit."""
        got = ctypes.c_int32(0)
        call = _native.lib().AVIStreamRead

        def read(h: int) -> int:
            return call(h, position, 1, address, capacity, ctypes.byref(got), None)
        hr = read(handle) if handle is not None else self._call(read)
        check(hr, "AVIStreamRead", self._reader.path)
        return got.value

    def _readinto_failed(self, hresult: int, i: int, out: Buffer) -> int:
        """The compiled readinto's failure: read again on a new handle when
        the current one had reached its end, else raised."""
        calls = self._calls
        return self._retried(hresult, lambda h: calls.read(h, i, out))

    def _readinto_general(self, i: int, out: Buffer) -> int:
        """readinto(i, out): reads the chunk holding position i into `out`
        (a writable C-contiguous buffer, e.g. a preallocated numpy array)
        without a copy; returns its size in bytes."""
        calls = self._calls
        if calls is not None and self._handle is not None:
            if not 0 <= i < self._length:
                i = self._position(i)
            n = calls.read(self._handle, i, out)
            if n < 0:
                n = self._retried(n, lambda h: calls.read(h, i, out))
            self._used = True
            return n
        address, size, keep = buffer_pointer(out)
        if memoryview(out).readonly:
            raise ValueError("readinto needs a writable buffer")
        n = self._read_into(self._position(i), address, size)
        del keep
        return n

    def _retried(self, hr: int, read: Callable[[int], int]) -> int:
        """A failed compiled read's answer: read(handle) again on a new
        handle when the current one had reached its end, as _call does; the
        size read, or the failure raised."""
        if hr & 0xFFFFFFFF == E_AVI_NOMORESAMPLES and self._used:
            self._reopen()
            hr = read(self._live_handle())
        self._used = True
        return check(hr, "AVIStreamRead", self._reader.path)

    def read_into(self, start: int, count: int, out: Buffer) -> int:
        """Reads the chunks at positions start .. start + count - 1 into
        `out`, in one call: `out` is a preallocated writable C-contiguous
        array of shape (M, ...) with M >= count (a numpy array, say), and
        the chunk at start + k fills out[k], whose bytes it must fill
        exactly. Returns count. Positions are counted as for get(); for a
        stream that stores several samples a chunk (audio) consecutive
        positions may fall in one chunk, so use get() or iteration there.

        Refused before any read: `out` of one dimension, read-only or not
        C-contiguous (ValueError), with fewer than `count` rows
        (ValueError), or a range that does not lie within the stream
        (IndexError). A chunk larger than a row gives KelvraError
        E_INVALIDARG, one smaller a ValueError; reading stops at the first
        such chunk or failure, the rows before it filled."""
        if count < 0 or start < 0 or start + count > self._length:
            raise IndexError(f"positions {start} .. {start + count - 1} are not all within the "
                             f"stream (length {self._length})")
        view = memoryview(out)
        if view.readonly:
            raise ValueError("read_into needs a writable buffer")
        if not view.c_contiguous:
            raise ValueError("the buffer must be C-contiguous")
        if view.ndim < 2:
            raise ValueError(f"read_into takes an array of shape (M, ...), one chunk a row, not "
                             f"{view.ndim} dimension(s)")
        if view.shape[0] < count:
            raise ValueError(f"the array has {view.shape[0]} rows for {count} chunks")
        if count == 0:
            return 0
        row = view.nbytes // view.shape[0]
        if row == 0:
            raise ValueError("the array's rows hold no bytes")
        flat = view.cast("B")[:count * row]
        done = 0
        while True:
            got, hr, size = self._read_many(start + done, count - done, flat[done * row:])
            done += got
            if hr & 0xFFFFFFFF == E_AVI_NOMORESAMPLES and self._used and got == 0 and \
                    self._handle is not None:
                self._reopen()  # this handle had met the end: the next read takes a new one
                got, hr, size = self._read_many(start + done, count - done, flat[done * row:])
                done += got
            self._used = True
            if hr < 0:
                raise error_for(hr, f"AVIStreamRead (position {start + done})", self._reader.path)
            if done < count:
                raise ValueError(f"the chunk at position {start + done} holds {size} bytes, a "
                                 f"row of the array {row}")
            return count

    def _read_many(self, start: int, count: int, flat: memoryview) -> tuple[int, int, int]:
        """(chunks read, HRESULT, size of the last one read) for positions
        start .. start + count - 1 into the equal slots of `flat`; stops at
        a failure or at a chunk that does not fill its slot."""
        handle = self._live_handle()
        calls = self._calls
        if calls is not None:
            return calls.read_many(handle, start, count, flat)
        each = len(flat) // count
        address, _, keep = buffer_pointer(flat)
        call = _native.lib().AVIStreamRead
        got = ctypes.c_int32(0)
        try:
            for done in range(count):
                got.value = 0
                hr = call(handle, start + done, 1, address + done * each, each,
                          ctypes.byref(got), None)
                if hr < 0 or got.value != each:
                    return done, min(hr, 0), got.value
            return count, 0, each
        finally:
            del keep

    def _read_bytes(self, position: int, handle: Optional[int] = None) -> memoryview:
        while True:
            address, size, keep = buffer_pointer(self._buffer)
            try:
                n = self._read_into(position, address, size, handle)
            except KelvraError as error:
                if error.hresult != E_INVALIDARG or len(self._buffer) >= 0x7FFFFFFF:
                    raise
                del keep
                self._buffer = bytearray(min(0x7FFFFFFF, 2 * len(self._buffer)))
                continue
            del keep
            return memoryview(self._buffer)[:n]

    def _array(self, raw: memoryview) -> NDArray[Any]:
        """A numpy array of the chunk, shaped by the format where it can be:
        (height, width, 3|4) or (height, width) for uncompressed video
        (rows as stored, bottom-up for a positive height), (frames,
        channels) for 8/16/32-bit PCM audio, flat uint8 otherwise."""
        if _np is None:
            raise RuntimeError("as_array=True needs numpy")
        flat = _np.frombuffer(raw, dtype=_np.uint8).copy()
        bmp, wave = self.info.bitmap, self.info.wave
        if bmp is not None and bmp.compression == 0 and bmp.bit_count in (8, 24, 32):
            height, channels = abs(bmp.height), bmp.bit_count // 8
            if len(flat) == bmp.stride * height:
                rows = flat.reshape(height, bmp.stride)[:, :bmp.width * channels]
                return rows.reshape(height, bmp.width) if channels == 1 else \
                    rows.reshape(height, bmp.width, channels)
        if wave is not None and wave.bits_per_sample in (8, 16, 32) and wave.channels:
            dtype = {8: _np.uint8, 16: _np.int16, 32: _np.int32}[wave.bits_per_sample]
            frame = wave.channels * wave.bits_per_sample // 8
            if len(flat) % frame == 0:
                return flat.view(dtype).reshape(-1, wave.channels)
        return flat

    if TYPE_CHECKING:
        @overload
        def get(self, i: int, as_array: Literal[False] = ...) -> bytes: ...
        @overload
        def get(self, i: int, as_array: Literal[True]) -> NDArray[Any]: ...
        @overload
        def get(self, i: int, as_array: bool) -> Union[bytes, NDArray[Any]]: ...
        def get(self, i: int, as_array: bool = False) -> Union[bytes, NDArray[Any]]: ...
        def readinto(self, i: int, out: Buffer) -> int: ...

    def _get_general(self, i: int, as_array: bool = False) -> Union[bytes, NDArray[Any]]:
        """get(i, as_array=False): the chunk holding position i, as bytes or
        (as_array) a numpy array."""
        calls = self._calls
        if calls is not None and not as_array and self._handle is not None:
            if not 0 <= i < self._length:
                i = self._position(i)
            data = calls.read_bytes(self._handle, i, len(self._buffer))
            if data.__class__ is bytes:
                self._used = True
                return data
            # A failure, or a chunk larger than the room: the general path
            # below reads it again, grows the room, or raises.
        raw = self._read_bytes(self._position(i))
        return self._array(raw) if as_array else bytes(raw)

    @overload
    def __getitem__(self, i: int) -> bytes: ...
    @overload
    def __getitem__(self, i: slice) -> list[bytes]: ...

    def __getitem__(self, i: Union[int, slice]) -> Union[bytes, list[bytes]]:
        if isinstance(i, slice):
            return [self.get(p) for p in range(*i.indices(len(self)))]
        return self.get(i)

    @overload
    def chunks(self, as_array: Literal[False] = ...) -> Iterator[bytes]: ...
    @overload
    def chunks(self, as_array: Literal[True]) -> Iterator[NDArray[Any]]: ...
    @overload
    def chunks(self, as_array: bool) -> Iterator[Union[bytes, NDArray[Any]]]: ...

    def chunks(self, as_array: bool = False) -> Iterator[Union[bytes, NDArray[Any]]]:
        """Every chunk in order, one read each, on a library handle of its
        own (so random access meanwhile does not disturb it). Each read
        asks for the previous position plus one, which the library takes
        as "the next index entry"."""
        handle = _open_stream(self._reader.handle, self._stream_type, self._place,
                             self._reader.path)
        try:
            n = 0
            while handle is not None:
                try:
                    raw = self._read_bytes(n, handle)
                except KelvraError as error:
                    if error.hresult == E_AVI_NOMORESAMPLES:
                        return
                    raise
                n += 1
                yield self._array(raw) if as_array else bytes(raw)
        finally:
            if handle is not None:
                _native.lib().AVIStreamRelease(handle)

    def __iter__(self) -> Iterator[bytes]:
        return self.chunks()

    def side(self, i: int) -> Optional[bytes]:
        """The side data stored with the chunk at position i, or None when it
        has none. Reads the chunk and its side chunk (twice when the side
        data is longer than the room kept for it)."""
        position = self._position(i)
        call = _native.lib().AVIStreamReadExt
        while True:
            address, size, keep = buffer_pointer(self._buffer)
            side = ctypes.create_string_buffer(self._side_capacity)
            side_size = ctypes.c_int32(self._side_capacity)
            got = ctypes.c_int32(0)

            def read(h: int) -> int:
                return call(h, position, 1, address, size, ctypes.byref(got), None,
                            side, ctypes.byref(side_size))
            hr = self._call(read)
            del keep
            code = hr & 0xFFFFFFFF
            if code == E_AVI_NOSIDECHUNK:
                return None
            if code == E_INVALIDARG and size < 0x7FFFFFFF:  # the chunk does not fit
                self._buffer = bytearray(min(0x7FFFFFFF, max(got.value, 2 * size)))
                continue
            check(hr, "AVIStreamReadExt", self._reader.path)
            if side_size.value < self._side_capacity:
                return side.raw[:side_size.value]
            self._side_capacity *= 4  # perhaps cut short: read again with more room

    def key(self, i: int) -> bool:
        """Not available: the index-based reader does not report key frames
        (use ForwardReader, whose samples carry them)."""
        raise NotImplementedError("the index-based reader does not report key frames")

    def data(self, ckid: FourCC) -> Optional[bytes]:
        """The stream's extra header chunk with this id, or None."""
        return _read_data(_native.lib().AVIStreamReadData, self._live_handle(), ckid,
                          "AVIStreamReadData", self._reader.path)

    def _release(self) -> None:
        if self._handle is not None:
            handle, self._handle = self._handle, None
            _native.lib().AVIStreamRelease(handle)


_S = TypeVar("_S", bound="Union[ReaderStream, ForwardStream]")
_F = TypeVar("_F", bound="_FileBase[Any]")


class _FileBase(Generic[_S]):
    """What Reader and ForwardReader share: the path, the file handle and
    the file's streams."""

    def __init__(self, path: PathLike) -> None:
        self.path = os.fsdecode(os.fspath(path))
        self._handle: Optional[int] = None
        self._handle = self._open()
        try:
            self._check_form()
            self.streams: list[_S] = self._open_streams()
        except BaseException:
            self.close()
            raise

    def _open(self) -> int:
        raise NotImplementedError

    def _open_streams(self) -> list[_S]:
        raise NotImplementedError

    def _check_form(self) -> None:
        """BadFormat for a file whose first RIFF is no AVI RIFF (a RIFF WAVE
        file, say). The library opens any RIFF file it can walk and finds
        no streams in one of another form; such a file holds no AVI data."""
        form = first_riff_form(self.path)
        if form != b"AVI ":
            shown = "no RIFF" if form is None else f"RIFF {form.decode('latin-1')!r}"
            raise error_for(E_AVI_BADFORMAT, f"opening it as an AVI file ({shown})", self.path)

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError("the file is closed")
        return self._handle

    def _every_stream(self) -> list[tuple[int, int, int]]:
        """(stream number, type, place among the streams of its type) of
        every stream in the file, in stream order."""
        seen: dict[int, int] = {}
        every = []
        for number, t in enumerate(stream_types(self.path)):
            every.append((number, t, seen.get(t, 0)))
            seen[t] = seen.get(t, 0) + 1
        return every

    def __repr__(self) -> str:
        state = "open" if getattr(self, "_handle", None) is not None else "closed"
        types = " ".join(s.info.stream_type for s in getattr(self, "streams", []))
        return f"<{self.__class__.__name__} {self.path!r} {state}, streams: {types or 'none'}>"

    @renamed_keywords(type="stream_type")
    def stream(self, stream_type: FourCC, n: int = 0) -> _S:
        """The stream of this type ("vids", "auds", ...) that comes n-th
        (from 0) among the file's streams of that type: stream("vids", 1)
        is the second video stream. KeyError if there is none, or if it
        is one that `streams` leaves out (a stream without samples)."""
        wanted = fourcc_text(fourcc(stream_type))
        for s in self.streams:
            if s.info.stream_type == wanted and s._place == n:
                return s
        raise KeyError((wanted, n) if n else wanted)

    def file_data(self, ckid: FourCC) -> Optional[bytes]:
        """The first file-level data chunk with this id, or None."""
        return _read_data(_native.lib().AVIFileReadData, self.handle, ckid, "AVIFileReadData",
                          self.path)

    def close(self) -> None:
        """Releases the streams, then the file."""
        for s in getattr(self, "streams", []):
            s._release()
        if self._handle is not None:
            handle, self._handle = self._handle, None
            _native.lib().AVIFileRelease(handle)

    def __enter__(self: _F) -> _F:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


class Reader(_FileBase[ReaderStream]):
    """A finished (or repaired) file, read through its indexes.

    `streams` holds every stream of the file, in the order of its header
    list, and stream(type, n) picks the n-th of a type; a stream with no
    samples cannot be opened and is left out. Opening reads the file's structure
    once; the file is shared with other readers only (a writer still
    holding it gives SharingViolation). A file whose first RIFF is no AVI
    RIFF (a WAVE file) gives BadFormat, as with ForwardReader."""

    def _open(self) -> int:
        handle = ctypes.c_void_p()
        check(_native.lib().AVIFileOpenA(ctypes.byref(handle), os.fsencode(self.path), 0, None),
              "AVIFileOpenA", self.path)
        return handle.value or 0

    def _open_streams(self) -> list[ReaderStream]:
        streams = []
        for number, t, place in self._every_stream():
            h = _open_stream(self.handle, t, place, self.path)
            if h is not None:
                streams.append(ReaderStream(self, t, place, h, number))
        return streams


@dataclass(frozen=True)
class Sample:
    """One sample of a ForwardReader stream. `data` is exactly the bytes
    written, as many as the chunk's size says (an odd size's pad byte is
    left out). `key` is true for video chunks stored as key frames and for audio
    chunks; never for other stream types."""
    data: bytes
    key: bool
    side: Optional[bytes] = None


class ForwardStream:
    """One stream of a ForwardReader, read once, in file order, without any index: one read per sample (and a peek for its size
    and key flag). Iterating it again goes on where it stopped."""

    def __init__(self, reader: "ForwardReader", place: int, handle: int, number: int) -> None:
        self._reader = reader
        self._handle: Optional[int] = handle
        self._place = place
        self._number = number
        self._position = 0
        self.info = _read_info(handle, reader.path)

    def __repr__(self) -> str:
        state = "open" if self._handle is not None else "closed"
        return (f"<{self.__class__.__name__} {self.info.stream_type!r} #{self._number} of "
                f"{self._reader.path!r} {state}, {self._position} samples read>")

    def __iter__(self) -> Iterator[Sample]:
        return self.samples()

    def samples(self, with_side: bool = False, side_capacity: int = 1 << 20) -> Iterator[Sample]:
        """Each remaining sample; with_side also reads the side data after it
        (None where there is none). A forward read cannot be repeated, so
        side data longer than side_capacity bytes is cut short."""
        lib = _native.lib()
        path = self._reader.path
        while self._handle is not None:
            key = ctypes.c_bool(False)
            size = ctypes.c_int32(0)
            hr = lib.AVIStreamPeek(self._handle, ctypes.byref(key), ctypes.byref(size))
            if hr & 0xFFFFFFFF == E_AVI_NOMORESAMPLES:
                return
            check(hr, "AVIStreamPeek", path)
            buffer = ctypes.create_string_buffer(max(1, size.value))
            got = ctypes.c_int32(0)
            side_data: Optional[bytes] = None
            if with_side:
                side = ctypes.create_string_buffer(side_capacity)
                side_size = ctypes.c_int32(side_capacity)
                hr = lib.AVIStreamReadExt(self._handle, self._position, 1, buffer, len(buffer),
                                          ctypes.byref(got), None, side, ctypes.byref(side_size))
                if hr & 0xFFFFFFFF != E_AVI_NOSIDECHUNK:  # without one the sample is still read
                    check(hr, "AVIStreamReadExt", path)
                    side_data = side.raw[:side_size.value]
            else:
                hr = lib.AVIStreamRead(self._handle, self._position, 1, buffer, len(buffer),
                                       ctypes.byref(got), None)
                check(hr, "AVIStreamRead", path)
            self._position += 1
            yield Sample(buffer.raw[:got.value], bool(key.value), side_data)

    def _release(self) -> None:
        if self._handle is not None:
            handle, self._handle = self._handle, None
            _native.lib().AVIStreamRelease(handle)


class ForwardReader(_FileBase[ForwardStream]):
    """Any file whose top-level chunks add up, finished or not (a recording
    whose writer died), read strictly in file order without indexes. The
    stream information is the header as it stands, so for an unfinished
    file `info.length` may be stale: iterate to find every sample. Like
    Reader, `streams` has every stream of the file."""

    def _open(self) -> int:
        handle = ctypes.c_void_p()
        check(_native.lib().AVIFileCreateForwardReaderA(ctypes.byref(handle),
                                                       os.fsencode(self.path)),
              "AVIFileCreateForwardReaderA", self.path)
        return handle.value or 0

    def _open_streams(self) -> list[ForwardStream]:
        streams = []
        for number, t, place in self._every_stream():
            h = _open_stream(self.handle, t, place, self.path)
            if h is not None:
                streams.append(ForwardStream(self, place, h, number))
        return streams
