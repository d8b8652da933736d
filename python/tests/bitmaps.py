"""The stored form of a picture, worked out here on its own for the tests
to compare against: rows bottom-up, B, G, R(, X) order, each row padded
to a multiple of 4 bytes with zeros."""
import numpy as np


def stored(frame: np.ndarray, order: str = "rgb") -> bytes:
    height, width, channels = frame.shape
    rows = frame[::-1]
    if order == "rgb":
        rows = rows[..., [2, 1, 0, 3][:channels]]
    rows = rows.reshape(height, width * channels)
    pad = np.zeros((height, -(width * channels) % 4), np.uint8)
    return np.concatenate([rows, pad], axis=1).tobytes()
