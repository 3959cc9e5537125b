"""The exceptions of zeroset: the library's rejections, by kind."""

from __future__ import annotations

import re

__all__ = ["Error", "OutOfMemoryError", "LedgerError"]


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


class LedgerError(Error):
    """A ledger's file that zeroset.read_ledger refuses, in the zeroset
    command's words: ``str(error)`` is ``"file:line:column: what"`` (or
    ``"file:line: what"``, ``"file: what"`` where no place is one line or
    field). ``file``, ``line`` and ``column`` (1-based; None where the
    message names none) give the place, ``reason`` the what; ``kind`` is
    ``"invalid_input"``.
    """

    def __init__(self, message: str, file: str, line: int | None = None, column: int | None = None, reason: str | None = None) -> None:
        super().__init__(message, "invalid_input", None, reason)
        self.file = file
        self.line = line
        self.column = column


def ledger_error(message: str, file: str) -> LedgerError:
    """The LedgerError of the reader's message about `file`, its place read
    from where the message begins."""
    place = re.match(r"(\d+):(?:(\d+):)? (.*)", message[len(file) + 1 :], re.S) if message.startswith(file + ":") else None
    if place is None:
        rest = message[len(file) + 1 :].lstrip() if message.startswith(file + ":") else message
        return LedgerError(message, file, reason=rest)
    line, column, reason = place.groups()
    return LedgerError(message, file, int(line), None if column is None else int(column), reason)
