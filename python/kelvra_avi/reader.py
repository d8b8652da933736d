"""Reading: the index-based reader for finished (or repaired) files, and
the forward reader for recordings whose writer died."""
from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from fractions import Fraction
from typing import (TYPE_CHECKING, Any, Callable, cast, Generic, Iterator, Literal, Optional, TypeVar,
                    Union, overload)

from . import _native
from ._deprecated import renamed_keywords, warn_attribute
from .errors import (E_AVI_BADFORMAT, E_AVI_NOMORESAMPLES, E_AVI_NOSIDECHUNK, E_INVALIDARG,
                     KelvraError, check, error_for)
from .formats import (BitmapInfo, Buffer, FourCC, WaveFormat, buffer_pointer, first_riff_form,
                      fourcc, fourcc_text, stream_types)
from .pictures import ChannelOrder, ChannelOrdered, Picture, Sound, is_raw
from .pictures import channel_order as channel_order_of
from .timing import Clock

if TYPE_CHECKING:
    from numpy.typing import NDArray

PathLike = Union[str, bytes, "os.PathLike[str]"]

try:  # numpy is optional: as_array=True needs it
    import numpy as _np
except ImportError:  # pragma: no cover
    _np = None


class StreamNotFound(KeyError, IndexError):
    """No such stream in the file: a KeyError (as 0.1 raised) and an
    IndexError, whose message says which streams there are."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


@dataclass(frozen=True, repr=False)
class StreamInfo(Clock):
    """A stream's header, name and format, as the library reports them.
    `stream_type` is the type as text ("vids"), `stream_format` the
    format's bytes; `bitmap` / `wave` the format read as a
    BITMAPINFOHEADER (video) or WAVEFORMATEX (audio). `rate` and `scale`
    are the header's dwRate and dwScale (integers), `rate_value` rate /
    scale as a float (29.97...), `frame_rate` as a Fraction; `duration`
    is length * scale / rate seconds."""
    stream_type: str
    handler: str
    flags: int
    priority: int
    language: int
    scale: int
    rate: int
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

    def _clock(self) -> tuple[int, int, int]:
        return self.rate, self.scale, self.start

    def _count(self) -> int:
        return self.length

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
                f"name {self.name!r}, rate {self.rate}/{self.scale}, length {self.length}, "
                f"{len(self.stream_format)}-byte format>")


# rate_value= was 0.1's name of the header's dwRate, now rate=.
StreamInfo.__init__ = renamed_keywords(  # type: ignore[method-assign]
    type="stream_type", format="stream_format", rate_value="rate")(StreamInfo.__init__)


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
        rate=psi.dwRate, start=psi.dwStart, length=psi.dwLength,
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


def _open_stream(file_handle: int, number: int, path: str) -> Optional[int]:
    """A new handle on stream `number` of the file (from 0, every stream
    counted, whatever its type); None for a stream without samples."""
    handle = ctypes.c_void_p()
    hr = _native.lib().AVIFileGetStream(file_handle, ctypes.byref(handle), 0, number)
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


class ReaderStream(_Base, Clock, ChannelOrdered):  # type: ignore[misc]
    """One stream of a Reader: random access by sample position, iteration
    in order. `number` is its place among all the file's streams,
    `type_number` among those of its type.

    Time: `rate`, `scale` (the header's), `rate_value` (a float),
    `frame_rate` (a Fraction), `duration` (seconds), time_of(i) (the
    seconds at which sample i is shown) and index_at(seconds) (the sample
    shown then).

    Pictures: for uncompressed video (`picture` is its layout) get(i,
    as_array=True), chunks(as_array=True), readinto(i, array) and
    read_into(start, count, array) give top-down (height, width, 3) (or 4,
    or (height, width) for 8 bits) uint8 arrays in `channel_order`, "rgb"
    by default or "bgr" (set it here, or open the Reader with
    channel_order=); the stored rows are bottom-up BGR, padded to 4 bytes,
    and bytes reads give them as stored.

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
                 number: int, order: ChannelOrder = "rgb") -> None:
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
        self.picture = Picture.of(self.info.bitmap)
        self.sound = Sound.of(self.info.wave)
        self._picture = self.picture is not None
        self.channel_order = order

    @property
    def number(self) -> int:
        """The stream's number in the file (from 0, every stream counted)."""
        return self._number

    @property
    def type_number(self) -> int:
        """The stream's place among the file's streams of its type (from 0)."""
        return self._place

    @property
    def rate(self) -> int:
        return self.info.rate

    @property
    def scale(self) -> int:
        return self.info.scale

    def _clock(self) -> tuple[int, int, int]:
        return self.info.rate, self.info.scale, self.info.start

    def _count(self) -> int:
        return self.info.length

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
        fresh = _open_stream(self._reader.handle, self._number, self._reader.path)
        if fresh is None:
            raise error_for(E_AVI_NOMORESAMPLES, "AVIFileGetStream", self._reader.path)
        self._handle, self._used = fresh, False

    def _position(self, i: int) -> int:
        given, length = i, len(self)
        if i < 0:
            i += length
        if not 0 <= i < length:
            shown = "the stream has no samples" if length == 0 else \
                f"the stream has {length} samples: 0 .. {length - 1}, or -{length} .. -1 from the end"
            raise IndexError(f"position {given} out of range: {shown}")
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
        return self._retried(hresult, lambda h: calls.read(h, i, out), i, out)

    def _readinto_general(self, i: int, out: Buffer) -> int:
        """readinto(i, out): reads the chunk holding position i into `out`
        (a writable C-contiguous buffer, e.g. a preallocated numpy array)
        without a copy; returns its size in bytes. For a picture stream an
        array shaped as a picture (see the class) is filled with the
        picture converted (a copy); a flat buffer of bytes gets the stored
        bytes. A buffer too small for the chunk is refused with a
        KelvraError E_INVALIDARG saying the size it needs."""
        if self._picture and not is_raw(memoryview(out)):
            return self._readinto_picture(i, out)
        calls = self._calls
        if calls is not None and self._handle is not None:
            if not 0 <= i < self._length:
                i = self._position(i)
            n = calls.read(self._handle, i, out)
            if n < 0:
                n = self._retried(n, lambda h: calls.read(h, i, out), i, out)
            self._used = True
            return n
        address, size, keep = buffer_pointer(out)
        if memoryview(out).readonly:
            raise ValueError("readinto needs a writable buffer")
        position = self._position(i)
        try:
            n = self._read_into(position, address, size)
        except KelvraError as error:
            if error.hresult == E_INVALIDARG:
                self._too_small(position, out)
            raise
        finally:
            del keep
        return n

    def _readinto_picture(self, i: int, out: Buffer) -> int:
        """readinto(i, out) of a picture into an array shaped as one."""
        picture = cast(Picture, self.picture)
        view = memoryview(out)
        if view.readonly:
            raise ValueError("readinto needs a writable buffer")
        if not picture.fits(view):
            raise ValueError(f"readinto: expected {picture.expected()}, got "
                             f"{picture.describe(view)}")
        raw = self._read_bytes(self._position(i))
        if len(raw) != picture.size:
            raise ValueError(f"the chunk at position {i} holds {len(raw)} bytes, not a picture "
                             f"of {picture.size}: read it as bytes (get(i))")
        picture.from_stored(raw, 1, _np.asarray(out).reshape((1,) + picture.shape),
                            self._order)
        return len(raw)

    def _too_small(self, position: int, out: Buffer) -> None:
        """Raises E_INVALIDARG saying the size needed, when the chunk at
        `position` is larger than `out`; returns when it is not."""
        capacity = memoryview(out).nbytes
        size = len(self._read_bytes(position))
        if size > capacity:
            raise error_for(E_INVALIDARG, f"readinto (position {position})", self._reader.path,
                            hint=f"the chunk holds {size} bytes and the buffer {capacity}: pass "
                                 f"a buffer of at least {size} bytes")

    def _retried(self, hr: int, read: Callable[[int], int], position: Optional[int] = None,
                 out: Optional[Buffer] = None) -> int:
        """A failed compiled read's answer: read(handle) again on a new
        handle when the current one had reached its end, as _call does; the
        size read, or the failure raised (saying the size needed when the
        buffer `out` was too small)."""
        if hr & 0xFFFFFFFF == E_AVI_NOMORESAMPLES and self._used:
            self._reopen()
            hr = read(self._live_handle())
        self._used = True
        if hr & 0xFFFFFFFF == E_INVALIDARG and position is not None and out is not None:
            self._too_small(position, out)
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
        picture = self.picture
        if picture is not None and view.ndim == 1 + len(picture.shape):
            if tuple(view.shape[1:]) != picture.shape or not picture.fits_format(view):
                raise ValueError(f"read_into: expected {picture.expected('M')}, got "
                                 f"{picture.describe(view)}")
            return self._read_pictures(start, count, _np.asarray(out))
        row = view.nbytes // view.shape[0]
        if row == 0:
            raise ValueError("the array's rows hold no bytes")
        return self._read_rows(start, count, view.cast("B")[:count * row], row)

    def _read_pictures(self, start: int, count: int, out: Any) -> int:
        """read_into of pictures: the stored bytes of a few at a time read
        into a scratch array, then converted into out[k]."""
        picture = cast(Picture, self.picture)
        batch = min(count, 32)
        scratch = _np.empty((batch, picture.size), _np.uint8)
        for first in range(0, count, batch):
            n = min(batch, count - first)
            self._read_rows(start + first, n, memoryview(scratch).cast("B")[:n * picture.size],
                            picture.size)
            picture.from_stored(scratch, n, out[first:first + n], self._order)
        return count

    def _read_rows(self, start: int, count: int, flat: memoryview, row: int) -> int:
        """read_into of stored bytes: chunk start + k into flat[k * row:]."""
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
            position = start + done
            if hr < 0:
                hint = self._row_hint(position, row) if hr & 0xFFFFFFFF == E_INVALIDARG else None
                raise error_for(hr, f"AVIStreamRead (position {position})", self._reader.path,
                                hint=hint)
            if done < count:
                raise ValueError(f"the chunk at position {position} holds {size} bytes, a row "
                                 f"of the array {row}: each chunk fills one row exactly, so "
                                 f"pass {self._rows_for(size)}, or read chunks of other sizes "
                                 "with get(i)")
            return count

    def _rows_for(self, size: int) -> str:
        """The rows read_into would take for chunks of `size` bytes, for a message."""
        if self.picture is not None and size == self.picture.size:
            return self.picture.expected("M")
        return f"rows of {size} bytes"

    def _row_hint(self, position: int, row: int) -> Optional[str]:
        """What to do when the chunk at `position` does not fit a row of
        `row` bytes: its size and the rows it needs; None when its size
        cannot be learnt (the failure is then raised as it came)."""
        try:
            size = len(self._read_bytes(position))
        except KelvraError:
            return None
        if size <= row:
            return None
        return (f"the chunk holds {size} bytes and a row of the array {row}: each chunk fills "
                f"one row exactly, so pass {self._rows_for(size)}")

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
        a picture for uncompressed video (see the class), (frames,
        channels) for 8/16/32-bit PCM audio, flat uint8 otherwise (a chunk
        of no bytes, one that repeats the picture before it, among them)."""
        if _np is None:
            raise RuntimeError("as_array=True needs numpy (pip install numpy)")
        picture, wave = self.picture, self.info.wave
        if picture is not None and len(raw) == picture.size:
            return picture.array(raw, self._order)
        flat = _np.frombuffer(raw, dtype=_np.uint8).copy()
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
        handle = _open_stream(self._reader.handle, self._number, self._reader.path)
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
        every stream in the file, in stream order; a stream list without a
        header has type 0 (and no place: -1). Kept as `_all` for stream()."""
        seen: dict[int, int] = {}
        every = []
        for number, t in enumerate(stream_types(self.path)):
            every.append((number, t, seen.get(t, 0) if t else -1))
            if t:
                seen[t] = seen.get(t, 0) + 1
        self._all = every
        return every

    def _opened(self) -> list[tuple[int, int, int, Optional[int]]]:
        """(number, type, place, handle) of each stream of the file; the
        handle None for one the library cannot open (no samples)."""
        found = []
        for number, t, place in self._every_stream():
            if t:
                found.append((number, t, place, _open_stream(self.handle, number, self.path)))
        return found

    def __repr__(self) -> str:
        state = "open" if getattr(self, "_handle", None) is not None else "closed"
        types = " ".join(s.info.stream_type for s in getattr(self, "streams", []))
        return f"<{self.__class__.__name__} {self.path!r} {state}, streams: {types or 'none'}>"

    @renamed_keywords(type="stream_type")
    def stream(self, stream_type: Union[FourCC, int], n: Optional[int] = None) -> _S:
        """A stream by number or by type:

        - stream(2): stream number 2 of the file (from 0), whatever its
          type, counted as the library counts: every stream of the header
          list, in order;
        - stream("vids", 1): the second video stream, the n-th (from 0,
          default 0) among the file's streams of that type. A type given as
          a 32-bit code needs its n: stream(code, 0).

        StreamNotFound (a KeyError and an IndexError) when there is no such
        stream, or when it has no samples (the library opens no stream
        without samples, so `streams` leaves it out); its message lists
        the streams there are."""
        if isinstance(stream_type, int) and not isinstance(stream_type, bool) and n is None:
            for s in self.streams:
                if s._number == stream_type:
                    return s
            raise StreamNotFound(self._no_stream(f"stream {stream_type}", stream_type))
        wanted = fourcc_text(fourcc(stream_type))
        place = 0 if n is None else n
        for s in self.streams:
            if s.info.stream_type == wanted and s._place == place:
                return s
        numbers = [number for number, t, p in self._all
                   if t and fourcc_text(t) == wanted and p == place]
        raise StreamNotFound(self._no_stream(f"stream {wanted!r} {place}",
                                             numbers[0] if numbers else None))

    def _no_stream(self, asked: str, number: Optional[int]) -> str:
        """The message for a stream not found: why, and the streams there are."""
        listed = ", ".join(f"{number} {fourcc_text(t)!r}" if t else f"{number} (no header)"
                           for number, t, _ in self._all) or "none"
        if number is not None and 0 <= number < len(self._all):
            why = "has no samples, and the library opens no stream without samples"
        else:
            why = "is not in the file"
        return (f"{self.path}: {asked} {why}; the file's streams: {listed} (pick one by "
                f"number, stream(n), or by type, stream(\"vids\", n))")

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

    def __init__(self, path: PathLike, channel_order: ChannelOrder = "rgb") -> None:
        """Opens `path`; `channel_order` ("rgb" or "bgr") is that of the
        picture arrays its streams give (each stream's channel_order can
        change it)."""
        self._order = channel_order_of(channel_order)
        super().__init__(path)

    def _open_streams(self) -> list[ReaderStream]:
        return [ReaderStream(self, t, place, h, number, self._order)
                for number, t, place, h in self._opened() if h is not None]


@dataclass(frozen=True)
class Sample:
    """One sample of a ForwardReader stream. `data` is exactly the bytes
    written, as many as the chunk's size says (an odd size's pad byte is
    left out), or with samples(as_array=True) a numpy array of them as
    ReaderStream.get(i, as_array=True) gives it (a picture converted).
    `key` is true for video chunks stored as key frames and for audio
    chunks; never for other stream types."""
    data: Union[bytes, NDArray[Any]]
    key: bool
    side: Optional[bytes] = None


class ForwardStream(Clock, ChannelOrdered):
    """One stream of a ForwardReader, read once, in file order, without any
    index: one read per sample (and a peek for its size and key flag).
    Iterating it again goes on where it stopped. `number`, `type_number`
    and the time helpers are those of ReaderStream; `duration` and
    index_at() go by the header's length, which an unfinished file may not
    have brought up to date."""

    def __init__(self, reader: "ForwardReader", place: int, handle: int, number: int,
                 order: ChannelOrder = "rgb") -> None:
        self._reader = reader
        self._handle: Optional[int] = handle
        self._place = place
        self._number = number
        self._position = 0
        self.info = _read_info(handle, reader.path)
        self.picture = Picture.of(self.info.bitmap)
        self.sound = Sound.of(self.info.wave)
        self.channel_order = order

    _array = ReaderStream._array
    number = ReaderStream.number
    type_number = ReaderStream.type_number
    rate = ReaderStream.rate
    scale = ReaderStream.scale
    _clock = ReaderStream._clock
    _count = ReaderStream._count

    def __repr__(self) -> str:
        state = "open" if self._handle is not None else "closed"
        return (f"<{self.__class__.__name__} {self.info.stream_type!r} #{self._number} of "
                f"{self._reader.path!r} {state}, {self._position} samples read>")

    def __iter__(self) -> Iterator[Sample]:
        return self.samples()

    def samples(self, with_side: bool = False, side_capacity: int = 1 << 20,
                as_array: bool = False) -> Iterator[Sample]:
        """Each remaining sample; with_side also reads the side data after it
        (None where there is none). A forward read cannot be repeated, so
        side data longer than side_capacity bytes is cut short. as_array
        gives each sample's data as a numpy array, shaped as
        ReaderStream.get(i, as_array=True) shapes it: a picture of an
        uncompressed video stream top-down in `channel_order`, PCM as
        (frames, channels)."""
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
            data = buffer.raw[:got.value]
            yield Sample(self._array(memoryview(data)) if as_array else data, bool(key.value),
                         side_data)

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

    def __init__(self, path: PathLike, channel_order: ChannelOrder = "rgb") -> None:
        """Opens `path`; `channel_order` ("rgb" or "bgr") is that of the
        picture arrays samples(as_array=True) gives (each stream's
        channel_order can change it)."""
        self._order = channel_order_of(channel_order)
        super().__init__(path)

    def _open_streams(self) -> list[ForwardStream]:
        return [ForwardStream(self, place, h, number, self._order)
                for number, t, place, h in self._opened() if h is not None]
