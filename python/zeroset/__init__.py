"""zeroset: the exact first subsets of integers or decimal amounts that add up
to a target, over the zeroset C++ library.

    find(values, target)          the first subsets, as a Result
    match(frame, target, column=) the matching rows of a pandas column
    read_ledger(path)             a ledger's file as the command reads it, as a DataFrame
    reconcile(payments, ledger)   each payment's invoices, each used once, as a DataFrame

Amounts are exact: ints, decimal.Decimal values, or text such as "-12.30"
(scaled by 10**decimals in integer arithmetic); floats are refused. Errors
are zeroset.Error (a ValueError), zeroset.LedgerError (an Error naming the
place in a ledger's file), zeroset.OutOfMemoryError (also a MemoryError) and
TypeError.
"""

from ._errors import Error, LedgerError, OutOfMemoryError
from ._find import Result, Subset, find
from ._frame import match
from ._ledger import read_ledger
from ._reconcile import reconcile

__all__ = ["Error", "LedgerError", "OutOfMemoryError", "Result", "Subset", "find", "match", "read_ledger", "reconcile"]

# Shown as zeroset.Error and so on, the names to import them by.
for _public in (Error, LedgerError, OutOfMemoryError, Result, Subset, find, match, read_ledger, reconcile):
    _public.__module__ = __name__
del _public
__version__ = "0.1.0"
