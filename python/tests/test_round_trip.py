"""Files written through the binding and read back through it."""
from fractions import Fraction

import numpy as np
import pytest

import kelvra_avi as k
from bitmaps import stored
from kelvra_avi.formats import buffer_pointer


def video_frame(i: int, width: int = 8, height: int = 6) -> np.ndarray:
    """A 24-bit frame whose every byte tells frame and place apart."""
    return ((np.arange(height * width * 3, dtype=np.uint32) * 7 + i * 31) % 251).astype(
        np.uint8).reshape(height, width, 3)


def audio_block(i: int, frames: int, channels: int = 2) -> np.ndarray:
    return (np.arange(frames * channels, dtype=np.int16) * 3 - i * 1000).reshape(frames, channels)


# (name, stream set-up) -> each set-up returns the streams and, per stream,
# the payload of chunk i as bytes.
def setup_video(w: k.Writer):
    s = w.add_video(8, 6, Fraction(30000, 1001), name="camera")
    return [(s, "vids", lambda i: video_frame(i).tobytes())]


def setup_video_audio(w: k.Writer):
    v = w.add_video(8, 6, 25)
    a = w.add_audio(48000, 2, 16, name="mic")
    # Audio blocks of varying length: chunk starts are not evenly spaced.
    return [(v, "vids", lambda i: video_frame(i).tobytes()),
            (a, "auds", lambda i: audio_block(i, 10 + 3 * i).tobytes())]


def setup_other_type(w: k.Writer):
    s = w.add_stream("txts", handler="tx3g", rate=10, name="subtitles",
                     stream_format=b"\x01\x02\x03")
    # Odd sizes: both readers give the data without the pad byte.
    return [(s, "txts", lambda i: b"line %d" % i + b"!" * (i % 3))]


SETUPS = {"video": setup_video, "video+audio": setup_video_audio, "other type": setup_other_type}


@pytest.mark.parametrize("setup", SETUPS.values(), ids=SETUPS.keys())
def test_round_trip(tmp_path, setup):
    path = tmp_path / "rt.avi"
    count = 7
    with k.Writer(path) as w:
        streams = setup(w)
        for i in range(count):
            for stream, _, payload in streams:
                stream.write(payload(i), key=i % 3 == 0)
    with k.Reader(path) as r:
        assert [s.info.stream_type for s in r.streams] == [t for _, t, _ in streams]
        for (_, stream_type, payload) in streams:
            rs = r.stream(stream_type)
            expected = [payload(i) for i in range(count)]
            assert list(rs) == expected
            # Random access, backwards after the end was reached, and slices.
            if rs.info.sample_size == 0:
                assert len(rs) == count
                assert [rs[i] for i in reversed(range(count))] == expected[::-1]
                assert rs[-1] == expected[-1]
                assert rs[1:6:2] == expected[1:6:2]
                with pytest.raises(IndexError):
                    rs[count]
            else:
                assert len(rs) == sum(len(p) for p in expected) // rs.info.sample_size
                assert rs[len(rs) - 1] == expected[-1]
                assert rs[0] == expected[0]
    # The forward reader gives the same bytes: odd sizes without a pad byte.
    with k.ForwardReader(path) as f:
        for (_, stream_type, payload) in streams:
            assert [s.data for s in f.stream(stream_type)] == [payload(i) for i in range(count)]


def test_every_stream_of_a_type_is_reached(tmp_path):
    """Two video and two audio streams, each with bytes of its own (even
    sizes, so the forward reader has no pad byte to add): `streams` lists
    all four in file order and stream(type, n) is the n-th of its type, in
    both readers, with random access and after the end on the second
    stream of a type."""
    path = tmp_path / "four.avi"
    counts = {("vids", 0): 4, ("auds", 0): 5, ("vids", 1): 6, ("auds", 1): 3}

    def payload(key, i):
        return bytes([len(key[0]) + 10 * key[1] + i]) * (2 * i + 4 + 8 * key[1])

    with k.Writer(path) as w:
        writers = {("vids", 0): w.add_video(2, 2, 25, fourcc="MJPG", name="front"),
                   ("auds", 0): w.add_audio(8000, 1, 16, name="left"),
                   ("vids", 1): w.add_video(2, 2, 30, fourcc="MJPG", name="back"),
                   ("auds", 1): w.add_audio(16000, 1, 16, name="right")}
        for i in range(max(counts.values())):
            for key, s in writers.items():
                if i < counts[key]:
                    s.write(payload(key, i), key=True)
    names = {("vids", 0): "front", ("auds", 0): "left", ("vids", 1): "back",
             ("auds", 1): "right"}
    with k.Reader(path) as r, k.ForwardReader(path) as f:
        for reader in (r, f):
            assert [s.info.name for s in reader.streams] == ["front", "left", "back", "right"]
            assert reader.stream("vids") is reader.stream("vids", 0)
            for missing in (("vids", 2), ("auds", 2), ("txts", 0)):
                with pytest.raises(KeyError):
                    reader.stream(*missing)
        for key, count in counts.items():
            expected = [payload(key, i) for i in range(count)]
            rs, fs = r.stream(*key), f.stream(*key)
            assert (rs.info.name, fs.info.name) == (names[key], names[key])
            assert [s.data for s in fs] == expected
            assert list(rs) == expected
            # Back after the end: the stream is opened again by its place.
            if rs.info.sample_size == 0:
                assert [rs[i] for i in reversed(range(count))] == expected[::-1]
            else:  # uneven audio blocks: position 0 is the one exact start
                assert rs[0] == expected[0]


def test_stream_info(tmp_path):
    path = tmp_path / "info.avi"
    with k.Writer(path) as w:
        v = w.add_video(320, 240, 29.97, fourcc="MJPG", name="front")
        a = w.add_audio(44100, 1, 8)
        v.write(b"\xff\xd8 jpeg", key=True)
        a.write(bytes(441))
    with k.Reader(path) as r:
        vi, ai = r.stream("vids").info, r.stream("auds").info
        assert (vi.handler, vi.name, vi.rate, vi.scale, vi.frame_rate, vi.rate_value, vi.length,
                vi.frame) == ("MJPG", "front", 2997, 100, Fraction(2997, 100), 29.97, 1,
                              (0, 0, 320, 240))
        assert (vi.bitmap.width, vi.bitmap.height, vi.bitmap.bit_count,
                k.fourcc_text(vi.bitmap.compression)) == (320, 240, 24, "MJPG")
        assert (ai.rate, ai.length, ai.sample_size) == (44100, 441, 1)
        assert (ai.wave.channels, ai.wave.samples_per_sec, ai.wave.bits_per_sample,
                ai.wave.block_align) == (1, 44100, 8, 1)
        with pytest.raises(KeyError):
            r.stream("txts")


def test_numpy_frames_in_and_out(tmp_path):
    path = tmp_path / "np.avi"
    # Width 5: 15-byte rows padded to 16 in the file's layout.
    frames = [video_frame(i, 5, 4) for i in range(3)]
    blocks = [audio_block(i, 32) for i in range(3)]
    with k.Writer(path) as w:
        v = w.add_video(5, 4, 10)
        a = w.add_audio(16000, 2, 16)
        for f, b in zip(frames, blocks):
            v.write(f)
            a.write(b)
        with pytest.raises(ValueError):
            a.write(np.zeros(3, np.uint8))  # not whole 4-byte samples
        with pytest.raises(ValueError):
            v.write(np.zeros((4, 32), np.uint8)[:, ::2])  # not a picture
        with pytest.raises(ValueError):
            v.write(np.zeros((4, 16), np.uint8))  # the stored rows, but as an array
    with k.Reader(path) as r:
        vs, au = r.stream("vids"), r.stream("auds")
        for i, got in enumerate(vs.chunks(as_array=True)):
            assert got.shape == (4, 5, 3)
            np.testing.assert_array_equal(got, video_frame(i, 5, 4))
        got_audio = list(au.chunks(as_array=True))
        assert [g.dtype for g in got_audio] == [np.int16] * 3
        np.testing.assert_array_equal(np.concatenate(got_audio), np.concatenate(blocks))
        out = np.empty(64, np.uint8)
        assert vs.readinto(2, out) == 64
        assert out.tobytes() == stored(frames[2])


@pytest.mark.parametrize("make, copied", [
    (lambda: np.arange(100, dtype=np.uint8), False),
    (lambda: bytearray(b"x" * 100), False),
    (lambda: np.arange(50, dtype=np.int16).reshape(5, 10), False),
    (lambda: np.frombuffer(bytes(100), np.uint8), True),  # read-only: copied once
], ids=["numpy", "bytearray", "numpy 2-d", "read-only numpy"])
def test_buffers_passed_without_copy(make, copied):
    data = make()
    address, size, keep = buffer_pointer(data)
    own = np.frombuffer(memoryview(data).cast("B"), np.uint8).ctypes.data
    assert size == memoryview(data).nbytes
    assert (address != own) == copied


def test_side_data(tmp_path):
    path = tmp_path / "side.avi"
    sides = [b"meta %d" % i if i % 2 == 0 else None for i in range(6)]
    sides[4] = b""  # an empty side chunk is not no side chunk
    with k.Writer(path) as w:
        v = w.add_video(2, 2, 5)
        for i, side in enumerate(sides):
            v.write(video_frame(i, 2, 2), side=side)
    with k.Reader(path) as r:
        vs = r.stream("vids")
        assert [vs.side(i) for i in range(len(sides))] == sides
        assert vs[3] == stored(video_frame(3, 2, 2))
        with pytest.raises(NotImplementedError):
            vs.key(0)
    with k.ForwardReader(path) as f:
        got = list(f.stream("vids").samples(with_side=True))
        assert [s.side for s in got] == sides
        assert [s.data for s in got] == [stored(video_frame(i, 2, 2)) for i in range(6)]


def test_read_back_while_writing(tmp_path):
    path = tmp_path / "back.avi"
    with k.Writer(path) as w:
        v = w.add_video(4, 4, 25)
        a = w.add_audio(8000, 1, 16)
        for i in range(10):
            v.write(video_frame(i, 4, 4), side=b"s%d" % i)
            a.write(audio_block(i, 5 + i, 1))
            # In order, as the writing goes on, and jumping back.
            assert v.read(i) == stored(video_frame(i, 4, 4))
            assert a.read(i) == audio_block(i, 5 + i, 1).tobytes()
        assert v.read(3) == stored(video_frame(3, 4, 4))
        assert a.read(2) == audio_block(2, 7, 1).tobytes()
        assert v.read_side(7) == (stored(video_frame(7, 4, 4)), b"s7")
        with pytest.raises(IndexError):
            v.read(10)
        # A file a writer holds cannot be opened for reading.
        with pytest.raises(k.SharingViolation) as caught:
            k.Reader(path)
        assert caught.value.hresult == 0x80070020


def test_file_data_kept_until_finished(tmp_path):
    import gc
    path = tmp_path / "fd.avi"
    with k.Writer(path) as w:
        w.add_video(2, 2, 1).write(bytes(16))
        # The only references to these buffers are the writer's.
        w.add_file_data("note", bytes(range(200)))
        w.add_file_data("nump", np.full(1000, 7, np.uint8))
        gc.collect()
        [bytearray(1000) for _ in range(100)]  # reuse freed memory, if any
    with k.Reader(path) as r:
        assert r.file_data("note") == bytes(range(200))
        assert r.file_data("nump") == bytes([7]) * 1000
        assert r.file_data("none") is None
    # The append writer replaces the file-level chunks.
    with k.append(path) as ap:
        ap.add_file_data("new ", bytearray(b"fresh"))
    with k.Reader(path) as r:
        assert (r.file_data("note"), r.file_data("new ")) == (None, b"fresh")
    assert k.repair(path) == "already finished"
