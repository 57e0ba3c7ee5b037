import os
import zlib
from pathlib import Path

import numpy as np
import pytest


@pytest.fixture
def rng(request):
    # One stream per test, the same on every run.
    return np.random.default_rng(zlib.crc32(request.node.nodeid.encode()))


@pytest.fixture
def cli() -> Path:
    """The sfilter program (SFILTER_CLI, else the default build's); skips when absent."""
    named = os.environ.get("SFILTER_CLI")
    path = Path(named) if named else Path(__file__).resolve().parents[2] / "build" / "bin" / "sfilter"
    if not path.is_file():
        pytest.skip(f"the sfilter program is not built ({path})")
    return path
