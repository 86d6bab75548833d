"""Small helpers.

``ensure_mutual_exclusion`` only records its calls and leaves its arguments
alone. Test hooks: ``mutual_exclusion_calls()`` returns a copy of the recorded
``(names, others)`` pairs, holding the very objects passed; ``clear_mutual_exclusion_calls()``
empties the record; ``set_mutual_exclusion_error(exc)`` makes every later call
record its arguments and then raise ``exc`` (``None`` stops that).
"""

from typing import Any, List, Optional, Tuple

_calls: List[Tuple[Any, Any]] = []
_error: Optional[BaseException] = None


def ensure_mutual_exclusion(names, others) -> None:
    """Record the call; the lists are neither checked nor changed."""
    _calls.append((names, others))
    if _error is not None:
        raise _error


def mutual_exclusion_calls() -> List[Tuple[Any, Any]]:
    return list(_calls)


def clear_mutual_exclusion_calls() -> None:
    _calls.clear()


def set_mutual_exclusion_error(exc: Optional[BaseException]) -> None:
    global _error
    _error = exc
