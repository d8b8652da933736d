"""Writing many frames from one array in one call, reading a range of
frames into one preallocated array, and the per-sample calls on whichever
path (compiled or ctypes) the package took."""
import os

import numpy as np
import pytest

import kelvra_avi as k
from bitmaps import stored

H, W = 6, 8


def frames(n: int, first: int = 0) -> np.ndarray:
    """n 24-bit frames whose every byte tells frame and place apart."""
    i = np.arange(first, first + n, dtype=np.uint32).reshape(n, 1, 1, 1)
    place = np.arange(H * W * 3, dtype=np.uint32).reshape(1, H, W, 3)
    return ((place * 7 + i * 31) % 251).astype(np.uint8)


def recorded(path, n: int = 10) -> np.ndarray:
    """A finished file of n frames written with write_many; the frames."""
    data = frames(n)
    with k.Writer(path) as w:
        w.add_video(W, H, 25).write_many(data)
    return data


def test_path_taken_is_the_one_asked_for():
    # ctest runs the suite once with the built module and once with
    # KELVRA_AVI2_NO_EXTENSION=1: each run must be on the path it names.
    if os.environ.get("KELVRA_AVI2_NO_EXTENSION") == "1":
        assert not k.compiled()
    elif os.environ.get("KELVRA_AVI2_EXTENSION"):
        assert k.compiled()
    else:
        pytest.skip("neither path asked for")


def test_write_many_continues_the_stream_and_reads_back(tmp_path):
    path = str(tmp_path / "many.avi")
    data = frames(7)
    with k.Writer(path) as w:
        v = w.add_video(W, H, 25)
        assert v.write(data[0]) == 0
        assert v.write_many(data[1:6]) == 1
        assert v.write(data[6]) == 6
        assert (v.chunks, v.next_sample) == (7, 7)
        assert v.read(3) == stored(data[3])  # read back while recording
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert len(s) == 7
        assert [s.get(i) for i in range(7)] == [stored(f) for f in data]
        assert all(np.array_equal(s.get(i, as_array=True), data[i]) for i in range(7))


def test_write_many_audio_counts_samples_per_frame(tmp_path):
    path = str(tmp_path / "audio.avi")
    blocks = (np.arange(4 * 30 * 2, dtype=np.int16) - 100).reshape(4, 30, 2)
    with k.Writer(path) as w:
        a = w.add_audio(48000, 2, 16)
        assert a.write_many(blocks) == 0
        assert a.write(blocks[0]) == 120
        assert (a.chunks, a.next_sample) == (5, 150)
    with k.Reader(path) as r:
        s = r.stream("auds")
        assert len(s) == 150
        assert s.get(30) == blocks[1].tobytes()
        assert s.get(149) == blocks[0].tobytes()


def test_write_many_key_flag(tmp_path):
    path = str(tmp_path / "keys.avi")
    data = frames(4)
    with k.Writer(path) as w:
        v = w.add_video(W, H, 25)
        v.write_many(data[:2], key=False)
        v.write_many(data[2:])
    with k.ForwardReader(path) as f:
        assert [s.key for s in f.stream("vids")] == [False, False, True, True]


@pytest.mark.parametrize("bad, error", [
    (frames(3).reshape(-1), ValueError),          # one dimension: no frames
    (frames(3)[:, :, ::2], ValueError),            # not C-contiguous
    ("not a buffer", TypeError),
], ids=["flat", "strided", "not a buffer"])
def test_write_many_refusals(tmp_path, bad, error):
    with k.Writer(str(tmp_path / "r.avi")) as w:
        v = w.add_video(W, H, 25)
        with pytest.raises(error):
            v.write_many(bad)
        assert (v.chunks, v.next_sample) == (0, 0)


def test_write_many_refuses_partial_audio_samples_and_a_closed_stream(tmp_path):
    with k.Writer(str(tmp_path / "r.avi")) as w:
        a = w.add_audio(48000, 2, 16)  # 4-byte samples
        with pytest.raises(ValueError, match="whole samples"):
            a.write_many(np.zeros((2, 6), np.uint8))
        v = w.add_video(W, H, 25)
    with pytest.raises(ValueError, match="closed"):
        v.write_many(frames(2))


def test_read_into_fills_rows_and_leaves_the_rest(tmp_path):
    path = str(tmp_path / "in.avi")
    data = recorded(path, 10)
    with k.Reader(path) as r:
        s = r.stream("vids")
        out = np.full((6, H, W, 3), 0xEE, np.uint8)
        assert s.read_into(3, 4, out) == 4
        assert np.array_equal(out[:4], data[3:7])
        assert (out[4:] == 0xEE).all()
        assert s.read_into(0, 10, np.empty_like(data)) == 10
        # After the end was met, a range from the start reads again.
        again = np.empty((2, H * W * 3), np.uint8)
        assert s.read_into(0, 2, again) == 2
        assert again.tobytes() == stored(data[0]) + stored(data[1])


@pytest.mark.parametrize("start, count, out, error, match", [
    (0, 2, np.empty(2 * H * W * 3, np.uint8), ValueError, "shape"),
    (0, 3, np.empty((2, H, W, 3), np.uint8), ValueError, "rows"),
    (8, 3, np.empty((3, H, W, 3), np.uint8), IndexError, "within"),
    (-1, 1, np.empty((1, H, W, 3), np.uint8), IndexError, "within"),
    (0, 1, np.empty((1, H, W, 3), np.uint8)[:, ::2], ValueError, "contiguous"),
    (0, 1, bytearray(H * W * 3), ValueError, "shape"),
], ids=["flat", "too few rows", "past the end", "negative", "strided", "bytearray"])
def test_read_into_refusals(tmp_path, start, count, out, error, match):
    path = str(tmp_path / "in.avi")
    recorded(path, 10)
    with k.Reader(path) as r:
        with pytest.raises(error, match=match):
            r.stream("vids").read_into(start, count, out)


def test_read_into_refuses_read_only_arrays(tmp_path):
    path = str(tmp_path / "in.avi")
    recorded(path, 4)
    out = np.empty((2, H, W, 3), np.uint8)
    out.flags.writeable = False
    with k.Reader(path) as r:
        with pytest.raises(ValueError, match="writable"):
            r.stream("vids").read_into(0, 2, out)


def test_read_into_rows_that_do_not_match_the_chunks(tmp_path):
    path = str(tmp_path / "in.avi")
    data = recorded(path, 4)
    size = H * W * 3
    with k.Reader(path) as r:
        s = r.stream("vids")
        # Either way the message says what the rows must be.
        rows = f"pass an (M, {H}, {W}, 3) uint8 array or (M, {size}) bytes"
        small = np.zeros((2, size - 1), np.uint8)
        with pytest.raises(k.KelvraError) as caught:
            s.read_into(0, 2, small)
        assert caught.value.name == "E_INVALIDARG"
        assert str(caught.value).endswith(
            f"; the chunk holds {size} bytes and a row of the array {size - 1}: each chunk "
            f"fills one row exactly, so {rows}")
        large = np.zeros((2, size + 4), np.uint8)
        with pytest.raises(ValueError) as caught:
            s.read_into(1, 2, large)
        assert str(caught.value) == (
            f"the chunk at position 1 holds {size} bytes, a row of the array {size + 4}: each "
            f"chunk fills one row exactly, so {rows}, or read chunks of other sizes with get(i)")
        with pytest.raises(ValueError) as caught:
            s.read_into(0, 1, np.zeros((1, H, W - 1, 3), np.uint8))
        assert str(caught.value) == (f"read_into: expected an (M, {H}, {W}, 3) uint8 array or "
                                     f"(M, {size}) bytes, got (1, {H}, {W - 1}, 3) uint8")
        # The chunk read stays read; nothing lands in the rows after it.
        assert large[0, :size].tobytes() == stored(data[1])
        assert not large[1].any()


def test_single_calls_keep_the_bookkeeping_across_paths(tmp_path):
    # write() with and without `samples` and `side`: the common case and
    # the general one share the counters the read-back uses.
    path = str(tmp_path / "mixed.avi")
    data = frames(5)
    with k.Writer(path) as w:
        v = w.add_video(W, H, 25)
        assert v.write(data[0]) == 0
        assert v.write(data[1], False) == 1
        assert v.write(data[2], samples=3) == 2        # uneven from here on
        assert v.write(data[3], key=False) == 5
        assert v.write(bytes(data[4]), side=b"s") == 6
        assert (v.chunks, v.next_sample) == (5, 7)
        # Arrays are stored converted, bytes as given.
        assert [v.read(n) for n in range(5)] == [stored(f) for f in data[:4]] + [bytes(data[4])]
        assert v.read_side(4) == (data[4].tobytes(), b"s")
    with k.ForwardReader(path) as f:
        assert [s.key for s in f.stream("vids")] == [True, False, True, False, True]


@pytest.mark.parametrize("data", [b"", bytearray(), np.zeros(0, np.uint8)],
                         ids=["bytes", "bytearray", "numpy"])
def test_empty_chunks(tmp_path, data):
    path = str(tmp_path / "empty.avi")
    with k.Writer(path) as w:
        v = w.add_video(W, H, 25, fourcc="MJPG")  # samples of any size
        assert v.write(data) == 0
        assert v.write(b"x") == 1
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert [s.get(0), s.get(1)] == [b"", b"x"]
        out = bytearray(4)
        assert s.readinto(1, out) == 1 and out[:1] == b"x"


def test_single_reads_refuse_what_cannot_be_filled(tmp_path):
    path = str(tmp_path / "in.avi")
    recorded(path, 3)
    with k.Reader(path) as r:
        s = r.stream("vids")
        with pytest.raises(ValueError, match="writable"):
            s.readinto(0, bytes(H * W * 3))
        with pytest.raises(IndexError):
            s.readinto(3, bytearray(H * W * 3))
        with pytest.raises(k.KelvraError, match=f"holds {H * W * 3} bytes and the buffer 4: "
                                                f"pass a buffer of at least {H * W * 3} bytes"):
            s.readinto(0, bytearray(4))
        with pytest.raises(ValueError) as caught:
            s.readinto(0, np.empty((H, W - 1, 3), np.uint8))
        assert str(caught.value) == (f"readinto: expected a ({H}, {W}, 3) uint8 array or "
                                     f"{H * W * 3} bytes, got ({H}, {W - 1}, 3) uint8")
        assert s.get(-1) == stored(frames(3)[2])


@pytest.mark.parametrize("index, expected", [
    (1, 1), (-1, 2), (np.int64(2), 2), (True, 1),
], ids=["int", "negative", "numpy int", "bool"])
def test_single_reads_take_any_index(tmp_path, index, expected):
    path = str(tmp_path / "in.avi")
    data = recorded(path, 3)
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert s.get(index) == stored(data[expected])
        out = bytearray(H * W * 3)
        assert s.readinto(index, out) == len(out) and out == stored(data[expected])
        picture = np.empty((H, W, 3), np.uint8)
        assert s.readinto(index, picture) == len(out)
        assert np.array_equal(picture, data[expected])


def test_single_calls_after_close(tmp_path):
    path = str(tmp_path / "in.avi")
    with k.Writer(path) as w:
        v = w.add_video(W, H, 25)
        v.write(frames(1)[0])
    with pytest.raises(ValueError, match="closed"):
        v.write(frames(1)[0])
    r = k.Reader(path)
    s = r.stream("vids")
    r.close()
    for read in (lambda: s.get(0), lambda: s.readinto(0, bytearray(H * W * 3)),
                 lambda: s.read_into(0, 1, np.empty((1, H * W * 3), np.uint8))):
        with pytest.raises(ValueError, match="closed"):
            read()
