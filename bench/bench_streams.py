"""The stream the Python benchmarks write their samples into."""


def add_video(writer, size: int):
    """A video stream whose samples are `size` bytes of stored picture,
    written as given: one row of size / 4 32-bit pixels, the checked
    write's common case; another size is a compressed stream, unchecked."""
    if size % 4 == 0 and size > 0:
        return writer.add_video(size // 4, 1, 25, bit_count=32)
    return writer.add_video(1, 1, 25, fourcc="MJPG")
