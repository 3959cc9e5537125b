from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

max_threads: int
max_limit: int

def find(
    values: npt.NDArray[np.int64],
    target: int,
    engine: str,
    threads: int,
    memory: int,
    limit: int,
    fewest: bool,
    max_size: int,
    count: bool,
    time_limit: float,
    tolerance: tuple[int, int] | None,
    progress: Callable[[float], object] | None,
    interrupt_returns: bool,
) -> dict[str, Any]: ...
def find_components(
    columns: npt.NDArray[np.int64],
    targets: npt.NDArray[np.int64],
    engine: str,
    threads: int,
    memory: int,
    limit: int,
    fewest: bool,
    max_size: int,
    count: bool,
    time_limit: float,
    progress: Callable[[float], object] | None,
    interrupt_returns: bool,
) -> dict[str, Any]: ...
def read_amounts(
    texts: list[str],
    numbers: list[bool],
    decimals: int | None,
    mark: str | None,
    where: Callable[[int], str],
) -> tuple[npt.NDArray[np.int64], int, str]: ...
def read_ledger(
    path: str,
    column: str,
    decimals: int | None,
    mark: str | None,
    sheet: str | None,
    delimiter: str,
    header: bool,
    csv: bool,
    more: list[tuple[str, str]],
    stored_values: bool,
) -> dict[str, Any]: ...
def read_dates(texts: list[str], order: str | None, where: Callable[[int], str]) -> list[int]: ...
def reconcile(
    ledger: list[int],
    groups: list[list[int]],
    windows: list[list[int]],
    payments: list[tuple[int, int, int | None]],
    max_rows: int,
    threads: int,
    memory: int,
    tolerance: tuple[int, int] | None,
) -> dict[str, Any]: ...
