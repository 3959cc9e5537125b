"""The exceptions of zeroset: the library's rejections, by kind."""

from __future__ import annotations

__all__ = ["Error", "OutOfMemoryError"]


class Error(ValueError):
    """A rejection by zeroset: bad values, a bad option, or no plan that fits.

    ``str(error)`` is the whole message. ``kind`` says which rejection it is
    without reading the text: ``"invalid_input"`` (the values or the target),
    ``"invalid_options"``, ``"no_plan"`` (no engine fits the memory budget) or
    ``"out_of_memory"``. ``value`` is the position of the value it concerns,
    when it concerns one, and ``reason`` the message without that position.
    """

    def __init__(
        self,
        message: str,
        kind: str = "invalid_input",
        value: int | None = None,
        reason: str | None = None,
    ) -> None:
        super().__init__(message)
        self.kind = kind
        self.value = value
        self.reason = message if reason is None else reason


class OutOfMemoryError(Error, MemoryError):
    """The system refused the memory of a plan that fits the budget.

    Both a zeroset.Error (kind ``"out_of_memory"``) and a MemoryError, so
    either ``except`` catches it. A smaller ``memory=`` budget gives a plan
    that needs less.
    """
