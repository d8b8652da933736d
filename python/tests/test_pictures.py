"""Picture arrays as other programs see them: a frame written from an array
decodes in ffmpeg and GStreamer to the same pixels, the right way up with
the right colours, and reads back equal; writes that do not fit the
stream's format are refused with what was expected."""
import os
import shutil
import subprocess

import numpy as np
import pytest

import kelvra_avi as k
from bitmaps import stored


def marked(height: int, width: int, channels: int = 3) -> np.ndarray:
    """A top-down RGB(A) frame: top half pure red (channel 0 = 255), bottom
    half blue, a green column at x = 1, and some values everywhere else so
    that any flip, swap or shift shows."""
    frame = np.zeros((height, width, channels), np.uint8)
    frame[:height // 2, :, 0] = 255
    frame[height // 2:, :, 2] = 255
    frame[:, 1, 1] = 200
    frame[-1, -1] = [7, 77, 177, 255][:channels]
    if channels == 4:
        frame[..., 3] = 255
    return frame


def write_frames(path, frames, **video):
    height, width = frames[0].shape[:2]
    with k.Writer(path) as w:
        v = w.add_video(width, height, 25, **video)
        for f in frames:
            v.write(f)


def ffmpeg_rgb(path, height, width):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(-1, height, width, 3)


def gstreamer_rgb(path, height, width, tmp_path):
    out = tmp_path / "out.rgb"
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "avidemux",
                    "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink",
                    f"location={out}"], capture_output=True, check=True)
    data = np.frombuffer(out.read_bytes(), np.uint8)
    # GStreamer pads RGB rows to 4 bytes.
    stride = (width * 3 + 3) // 4 * 4
    return data.reshape(-1, height, stride)[:, :, :width * 3].reshape(-1, height, width, 3)


def opencv_bgr(path):
    cv2 = pytest.importorskip("cv2")
    capture = cv2.VideoCapture(str(path))
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            return frames
        frames.append(frame)


needs_ffmpeg = pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="no ffmpeg")
needs_gst = pytest.mark.skipif(shutil.which("gst-launch-1.0") is None, reason="no GStreamer")

# (width, height): 161 and 5 leave a padded row, 64 and 4 do not.
SIZES = [(64, 48), (161, 10), (5, 4)]


@needs_ffmpeg
@pytest.mark.parametrize("width, height", SIZES)
@pytest.mark.parametrize("order", ["rgb", "bgr"])
def test_ffmpeg_decodes_the_array_written(tmp_path, width, height, order):
    path = tmp_path / "f.avi"
    frames = [marked(height, width), np.roll(marked(height, width), 1, axis=1)]
    given = [f[..., ::-1].copy() if order == "bgr" else f for f in frames]
    write_frames(path, given, channel_order=order)
    decoded = ffmpeg_rgb(path, height, width)
    assert decoded.shape[0] == 2
    for got, frame in zip(decoded, frames):
        assert np.array_equal(got, frame)
    assert tuple(decoded[0, 0, 0]) == (255, 0, 0)  # top-left is red


@needs_gst
@pytest.mark.parametrize("width, height", SIZES)
def test_gstreamer_decodes_the_array_written(tmp_path, width, height):
    path = tmp_path / "f.avi"
    frame = marked(height, width)
    write_frames(path, [frame])
    decoded = gstreamer_rgb(path, height, width, tmp_path)
    assert decoded.shape[0] == 1
    assert np.array_equal(decoded[0], frame)


@needs_ffmpeg
def test_32_bit_pictures_decode_too(tmp_path):
    path = tmp_path / "f.avi"
    frame = marked(6, 10, channels=4)
    write_frames(path, [frame], bit_count=32)
    assert np.array_equal(ffmpeg_rgb(path, 6, 10)[0], frame[..., :3])
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert (s.info.bitmap.bit_count, s.get(0)) == (32, stored(frame))
        assert np.array_equal(s.get(0, as_array=True), frame)


def test_opencv_reads_the_frame_as_bgr(tmp_path):
    path = tmp_path / "f.avi"
    frame = marked(12, 161)
    write_frames(path, [frame])
    got = opencv_bgr(path)
    assert len(got) == 1
    assert np.array_equal(got[0], frame[..., ::-1])


@pytest.mark.parametrize("write_order, read_order, expect", [
    ("rgb", "rgb", lambda f: f),
    ("bgr", "bgr", lambda f: f),
    ("rgb", "bgr", lambda f: f[..., ::-1]),
    ("bgr", "rgb", lambda f: f[..., ::-1]),
])
def test_round_trip_in_each_channel_order(tmp_path, write_order, read_order, expect):
    path = tmp_path / "f.avi"
    frames = [marked(10, 161), np.roll(marked(10, 161), 3, axis=0)]
    write_frames(path, frames, channel_order=write_order)
    # The stored bytes are the standard bitmap of the pixels meant.
    meant = [f if write_order == "rgb" else f[..., ::-1] for f in frames]
    with k.Reader(path, channel_order=read_order) as r:
        s = r.stream("vids")
        assert s.channel_order == read_order
        assert [s.get(i) for i in range(2)] == [stored(f) for f in meant]
        for i, f in enumerate(frames):
            assert np.array_equal(s.get(i, as_array=True), expect(f))
        assert all(np.array_equal(g, expect(f)) for g, f in zip(s.chunks(as_array=True), frames))
        out = np.empty((2, 10, 161, 3), np.uint8)
        assert s.readinto(1, out[0]) == len(stored(frames[1]))
        assert np.array_equal(out[0], expect(frames[1]))
        assert s.read_into(0, 2, out) == 2
        assert all(np.array_equal(o, expect(f)) for o, f in zip(out, frames))
        s.channel_order = write_order
        assert np.array_equal(s.get(0, as_array=True), frames[0])


def test_write_many_converts_as_write_does(tmp_path):
    path = tmp_path / "f.avi"
    base = marked(10, 161)
    frames = np.stack([np.roll(base, i, axis=1) for i in range(70)])  # more than one batch
    with k.Writer(path) as w:
        v = w.add_video(161, 10, 25)
        assert v.write_many(frames[:69]) == 0
        assert v.write_many(frames[69:]) == 69
        raw = np.frombuffer(stored(frames[0]), np.uint8)
        assert v.write_many(np.stack([raw, raw])) == 70  # stored rows, as given
        assert (v.chunks, v.next_sample) == (72, 72)
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert [s.get(i) for i in range(72)] == [stored(f) for f in frames] + [stored(base)] * 2


def test_bytes_are_written_as_given(tmp_path):
    """Raw bytes keep their meaning: the stored bitmap, as the header says."""
    path = tmp_path / "f.avi"
    raw = bytes(range(256)) * 2 + bytes(range(64))  # 161 x 1: 484 bytes
    raw = raw[:484]
    with k.Writer(path) as w:
        v = w.add_video(161, 1, 25)
        v.write(raw)
        v.write(bytearray(raw))
        v.write(np.frombuffer(raw, np.uint8))
        v.write(b"")  # no bytes: the picture before it again
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert [s.get(i) for i in range(4)] == [raw, raw, raw, b""]
        assert s.get(3, as_array=True).shape == (0,)


def expected_video(height, width, channels=3):
    size = (width * channels + 3) // 4 * 4 * height
    return f"expected a ({height}, {width}, {channels}) uint8 array or {size} bytes, got "


VIDEO_REFUSALS = [
    (np.zeros((10, 10, 3), np.uint8), "(10, 10, 3) uint8"),
    (np.zeros((48, 64, 3), np.float32), "(48, 64, 3) float32"),
    (np.zeros((48, 64, 4), np.uint8), "(48, 64, 4) uint8"),
    (np.zeros((64, 48, 3), np.uint8), "(64, 48, 3) uint8"),
    (np.zeros((48, 192), np.uint8), "(48, 192) uint8"),
    (np.zeros(9216, np.uint16), "(9216,) uint16"),
    (bytes(300), "300 bytes"),
    (b"x", "1 byte"),
    (bytes(9217), "9217 bytes"),
]


@pytest.mark.parametrize("data, got", VIDEO_REFUSALS,
                         ids=[g for _, g in VIDEO_REFUSALS])
def test_video_writes_that_do_not_fit_are_refused(tmp_path, data, got):
    with k.Writer(tmp_path / "f.avi") as w:
        v = w.add_video(64, 48, 25)
        with pytest.raises(ValueError) as caught:
            v.write(data)
        assert str(caught.value) == expected_video(48, 64) + got
        with pytest.raises(ValueError, match="expected an"):
            v.write_many(np.stack([data, data]) if not isinstance(data, bytes)
                         else np.zeros((2, len(data)), np.uint8))
        assert (v.chunks, v.next_sample) == (0, 0)
        v.write(np.zeros((48, 64, 3), np.uint8))  # the right one still goes
        assert v.chunks == 1


def test_32_bit_writes_want_four_channels(tmp_path):
    with k.Writer(tmp_path / "f.avi") as w:
        v = w.add_video(5, 2, 25, bit_count=32)
        with pytest.raises(ValueError) as caught:
            v.write(np.zeros((2, 5, 3), np.uint8))
        assert str(caught.value) == expected_video(2, 5, 4) + "(2, 5, 3) uint8"


AUDIO_REFUSALS = [
    # (channels, bits, data, message after "expected ")
    (2, 16, bytes(6), "an (N, 2) int16 array or bytes in whole samples of 4, got 6 bytes "
                      "(not whole samples of 4 bytes)"),
    (2, 16, np.zeros((5, 2), np.float32), "an (N, 2) int16 array or bytes in whole samples "
                                          "of 4, got (5, 2) float32"),
    (2, 16, np.zeros((5, 3), np.int16), "an (N, 2) int16 array or bytes in whole samples of 4, "
                                        "got (5, 3) int16"),
    (2, 16, np.zeros(10, np.int16), "an (N, 2) int16 array or bytes in whole samples of 4, "
                                    "got (10,) int16"),
    (1, 8, np.zeros((4, 1), np.int16), "an (N, 1) uint8 array or bytes in whole samples of 1, "
                                       "got (4, 1) int16"),
    (2, 24, np.zeros((4, 2), np.int32), "bytes in whole samples of 6, got (4, 2) int32"),
    (2, 24, bytes(9), "bytes in whole samples of 6, got 9 bytes (not whole samples of 6 bytes)"),
]


@pytest.mark.parametrize("channels, bits, data, message", AUDIO_REFUSALS)
def test_pcm_writes_that_are_not_whole_samples_are_refused(tmp_path, channels, bits, data,
                                                          message):
    with k.Writer(tmp_path / "f.avi") as w:
        a = w.add_audio(8000, channels, bits)
        with pytest.raises(ValueError) as caught:
            a.write(data)
        assert str(caught.value) == "expected " + message
        assert a.next_sample == 0


@pytest.mark.parametrize("channels, bits, data, samples", [
    (2, 16, np.zeros((5, 2), np.int16), 5),
    (1, 16, np.zeros(7, np.int16), 7),
    (1, 8, np.zeros((3, 1), np.uint8), 3),
    (2, 32, np.zeros((2, 2), np.int32), 2),
    (2, 24, bytes(12), 2),
])
def test_pcm_writes_of_whole_samples_are_taken(tmp_path, channels, bits, data, samples):
    path = tmp_path / "f.avi"
    with k.Writer(path) as w:
        a = w.add_audio(8000, channels, bits)
        assert a.write(data) == 0
        assert a.next_sample == samples
    with k.Reader(path) as r:
        assert r.stream("auds").get(0) == bytes(memoryview(data))


def test_streams_of_other_formats_take_any_bytes(tmp_path):
    path = tmp_path / "f.avi"
    with k.Writer(path) as w:
        v = w.add_video(64, 48, 25, fourcc="YUY2")
        v.write(bytes(7))
        v.write(np.zeros((3, 3, 3), np.float32))
    with k.Reader(path) as r:
        assert [len(c) for c in r.stream("vids")] == [7, 108]


def test_add_video_refuses_an_unknown_order_and_depth(tmp_path):
    with k.Writer(tmp_path / "f.avi") as w:
        with pytest.raises(ValueError, match="'rgb' or 'bgr', not 'rbg'"):
            w.add_video(4, 4, 25, channel_order="rbg")
        with pytest.raises(ValueError, match="24 or 32 bits, not 16"):
            w.add_video(4, 4, 25, bit_count=16)
    with pytest.raises(ValueError, match="'rgb' or 'bgr'"):
        k.Reader(os.devnull, channel_order="BGRA")


@pytest.mark.parametrize("width", [8, 161])
def test_a_file_written_by_0_1_from_arrays_reads_back_by_its_bytes(tmp_path, width):
    """0.1 stored an array's bytes as given (top-down RGB rows, unpadded)
    under the same header; its bytes still give the array back, as the
    README's changes say, while as_array now reads them as a bitmap."""
    path = tmp_path / "old.avi"
    frame = marked(6, width)
    with k.Writer(path) as w:
        v = w.add_video(width, 6, 25)
        v.picture, v._frame_size = None, 0  # unchecked and unconverted, as 0.1 wrote
        v.write(frame)
    with k.Reader(path) as r:
        s = r.stream("vids")
        assert np.array_equal(np.frombuffer(s.get(0), np.uint8).reshape(6, width, 3), frame)
        if width * 3 % 4 == 0:  # a chunk of the stored size: read as a bitmap
            assert np.array_equal(s.get(0, as_array=True), frame[::-1, :, ::-1])
        else:
            assert s.get(0, as_array=True).shape == (6 * width * 3,)


@pytest.mark.parametrize("order", ["rgb", "bgr"])
def test_the_forward_reader_gives_the_arrays_written(tmp_path, order):
    path = tmp_path / "f.avi"
    frames = [marked(10, 161), np.roll(marked(10, 161), 5, axis=1)]
    sound = np.arange(40, dtype=np.int16).reshape(20, 2)
    with k.Writer(path) as w:
        v = w.add_video(161, 10, 25, channel_order=order)
        a = w.add_audio(8000, 2, 16)
        for f in frames:
            v.write(f)
        a.write(sound)
    with k.ForwardReader(path, channel_order=order) as r:
        got = [s.data for s in r.stream("vids").samples(as_array=True)]
        assert len(got) == 2 and all(np.array_equal(g, f) for g, f in zip(got, frames))
        (pcm,) = [s.data for s in r.stream("auds").samples(as_array=True)]
        assert np.array_equal(pcm, sound)
    with k.ForwardReader(path) as r:  # bytes by default, as stored
        assert [s.data for s in r.stream("vids")] == [stored(f, order) for f in frames]
