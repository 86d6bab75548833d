"""Events the host is told about.

``handle_event`` only records its calls. Test hooks: ``recorded_events()``
returns a copy of the recorded ``(event, payload)`` pairs, oldest first;
``clear_events()`` empties the record; ``set_event_error(exc)`` makes every
later ``handle_event`` call record its arguments and then raise ``exc``
(``set_event_error(None)`` stops that).
"""

from enum import Enum
from typing import Any, List, Optional, Tuple


class Events(Enum):
    DATASET_CREATED = "dataset_created"
    MODEL_CREATED = "model_created"


_events: List[Tuple[Events, Any]] = []
_error: Optional[BaseException] = None


def handle_event(event: Events, payload: Any) -> None:
    _events.append((event, payload))
    if _error is not None:
        raise _error


def recorded_events() -> List[Tuple[Events, Any]]:
    return list(_events)


def clear_events() -> None:
    _events.clear()


def set_event_error(exc: Optional[BaseException]) -> None:
    global _error
    _error = exc
