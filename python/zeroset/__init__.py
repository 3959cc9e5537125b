"""zeroset: the exact first subsets of integers or decimal amounts that add up
to a target, over the zeroset C++ library.

    find(values, target)          the first subsets, as a Result
    match(frame, target, column=) the matching rows of a pandas column

Amounts are exact: ints, decimal.Decimal values, or text such as "-12.30"
(scaled by 10**decimals in integer arithmetic); floats are refused. Errors
are zeroset.Error (a ValueError), zeroset.OutOfMemoryError (also a
MemoryError) and TypeError.
"""

from ._errors import Error, OutOfMemoryError
from ._find import Result, Subset, find
from ._frame import match

__all__ = ["Error", "OutOfMemoryError", "Result", "Subset", "find", "match"]

# Shown as zeroset.Error and so on, the names to import them by.
for _public in (Error, OutOfMemoryError, Result, Subset, find, match):
    _public.__module__ = __name__
del _public
__version__ = "0.1.0"
