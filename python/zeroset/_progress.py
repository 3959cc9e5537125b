"""progress= as the search takes it: a callable of the fraction covered."""

from __future__ import annotations

import contextlib
import warnings
from collections.abc import Callable, Iterator

__all__ = ["progress_reporter"]

Reporter = Callable[[float], object]


@contextlib.contextmanager
def _bar() -> Iterator[Reporter | None]:
    try:
        from tqdm.auto import tqdm
    except ImportError:
        warnings.warn(
            "progress=True shows a bar through tqdm, which is not installed (Debian: python3-tqdm); "
            "the search runs without one",
            RuntimeWarning,
            stacklevel=4,
        )
        yield None
        return
    # A tenth of a percent: a search that is not done stays below 100 %, which
    # whole percents would round it up to.
    bar = tqdm(total=100, desc="zeroset", bar_format="{desc}: {percentage:5.1f}%|{bar}| {elapsed}<{remaining}")
    try:

        def show(fraction: float) -> None:
            bar.n = 100 * fraction
            bar.refresh()

        yield show
    finally:
        bar.close()


@contextlib.contextmanager
def progress_reporter(progress: object) -> Iterator[Reporter | None]:
    """None, a tqdm bar for True, or the caller's callable."""
    if progress is None or progress is False:
        yield None
    elif progress is True:
        with _bar() as show:
            yield show
    elif callable(progress):
        yield progress
    else:
        raise TypeError(
            f"progress must be True (a tqdm bar), a callable taking the fraction covered, or None, "
            f"not {type(progress).__name__}"
        )
