"""Files this library did not write: RIFF files of another form, which the
readers refuse, and a small file ffmpeg made, read through its idx1 index."""
import shutil
import subprocess
import wave

import pytest

import kelvra_avi as k
from kelvra_avi.errors import E_AVI_BADFORMAT


def wave_file(path) -> None:
    """A RIFF WAVE file of a tenth of a second of 16-bit mono silence."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(1600))


def avi_of_another_form(path) -> None:
    """A file this library wrote, its first RIFF's form changed to 'AVIX'."""
    with k.Writer(path) as w:
        v = w.add_video(4, 4, 25)
        for i in range(5):
            v.write(bytes([i]) * 48)
    data = bytearray(path.read_bytes())
    data[8:12] = b"AVIX"
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("make, form", [(wave_file, "WAVE"), (avi_of_another_form, "AVIX")],
                         ids=["wave", "avix first"])
@pytest.mark.parametrize("opener", [k.Reader, k.ForwardReader], ids=["reader", "forward"])
def test_a_file_without_an_avi_riff_is_refused(tmp_path, make, form, opener):
    path = tmp_path / "other.riff"
    make(path)
    with pytest.raises(k.BadFormat) as caught:
        opener(path)
    assert caught.value.hresult == E_AVI_BADFORMAT
    assert str(path) in str(caught.value)
    assert f"RIFF '{form}'" in str(caught.value)
    # The file is let go: it can be replaced at once.
    path.unlink()


def ffmpeg(*args: str) -> None:
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="no ffmpeg")
def test_reader_reads_a_small_ffmpeg_file_through_its_legacy_index(tmp_path):
    # Under 1 GiB ffmpeg writes an idx1 index and no OpenDML ones. Each
    # frame and each audio chunk must come out as ffmpeg reads them back,
    # and as the forward reader finds them in the file.
    path = tmp_path / "f.avi"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=8000", "-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
           str(path))
    pcm = tmp_path / "f.pcm"
    ffmpeg("-i", str(path), "-map", "0:a", "-c", "copy", "-f", "s16le", str(pcm))
    with k.ForwardReader(path) as f:
        frames = [s.data for s in f.stream("vids")]
        audio = [s.data for s in f.stream("auds")]
    assert len(frames) == 25
    assert all(frame[:2] == b"\xff\xd8" for frame in frames)  # JPEG images
    assert b"".join(audio) == pcm.read_bytes()

    with k.Reader(path) as r:
        assert [s.info.stream_type for s in r.streams] == ["vids", "auds"]
        v, a = r.stream("vids"), r.stream("auds")
        assert len(v) == 25
        assert list(v) == frames
        assert (v[12], v[-1]) == (frames[12], frames[24])
        assert len(a) == 8000
        assert b"".join(a) == pcm.read_bytes()
