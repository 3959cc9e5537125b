import numpy as np
import pytest


@pytest.fixture
def endless() -> dict[str, object]:
    """Arguments of a search that takes far longer than any test: 64 values
    and a target that no subset reaches (every value is 1 more than a
    multiple of 1000 and the target a multiple of 1000, so a subset would
    need a multiple of 1000 values), under a memory budget that keeps the
    table small and the part searched by enumeration vast: 4 MiB, 18 values
    tabled and 2^46 high masks (7e13 sums), beyond any machine."""
    rng = np.random.default_rng(7)
    values = rng.integers(1, 2**45, size=64, dtype=np.int64) * 1000 + 1
    return {"values": values, "target": int(values.sum() // 2000 * 1000), "memory": 1 << 22, "threads": 2}
