import os
import sys

import pytest

# The tests run from the source tree: the package is found through
# PYTHONPATH (set by ctest) or, run by hand, through this folder's parent.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import kelvra_avi  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def library():
    """Fails every test early, with the places tried, when the library is not found."""
    return kelvra_avi.load_library()
