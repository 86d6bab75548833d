"""Registry of back-end implementations of named calculations.

A back end registers a function for a calculation name and a data type with
``proxy_calculation_for_type``, and a histogram handler for a data type with
``register_histogram_handler``. Both land in one ordered record, readable with
``registrations()``. Lookups pick the latest registration whose data type
matches the object by ``isinstance``.

Test hooks:

* ``registrations()`` returns a copy of the record, oldest first; each entry is
  a ``Registration(kind, name, data_type, function)`` tuple, where ``kind`` is
  ``"proxy_calculation_for_type"`` or ``"register_histogram_handler"`` (whose
  ``name`` is None).
* ``clear_registrations()`` empties the record.
* ``set_registration_hook(hook)`` installs ``hook(kind, name, data_type,
  function)``, called before anything is recorded: by
  ``proxy_calculation_for_type`` itself with ``function`` None, by the
  decorator it returns with the function, and by
  ``register_histogram_handler`` with the handler. An exception raised by the
  hook propagates to the caller and the registration is not recorded.
  ``set_registration_hook(None)`` removes the hook; the previous hook is
  returned.
"""

from typing import Any, Callable, List, NamedTuple, Optional

PROXY = "proxy_calculation_for_type"
HISTOGRAM = "register_histogram_handler"

RegistrationHook = Callable[[str, Optional[str], type, Optional[Callable]], None]


class Registration(NamedTuple):
    kind: str
    name: Optional[str]
    data_type: type
    function: Callable


_registrations: List[Registration] = []
_hook: Optional[RegistrationHook] = None


def _run_hook(kind, name, data_type, function):
    if _hook is not None:
        _hook(kind, name, data_type, function)


def proxy_calculation_for_type(name: str, data_type: type):
    """Return a decorator registering its function as ``name`` for ``data_type``.

    The decorator returns the function itself.
    """
    _run_hook(PROXY, name, data_type, None)

    def decorator(function):
        _run_hook(PROXY, name, data_type, function)
        _registrations.append(Registration(PROXY, name, data_type, function))
        return function

    return decorator


def register_histogram_handler(data_type: type, handler: Callable) -> None:
    """Register ``handler`` as the histogram comparison for ``data_type``."""
    _run_hook(HISTOGRAM, None, data_type, handler)
    _registrations.append(Registration(HISTOGRAM, None, data_type, handler))


def _lookup(kind, name, obj):
    for entry in reversed(_registrations):
        if entry.kind == kind and entry.name == name and isinstance(obj, entry.data_type):
            return entry.function
    return None


def get_calculation(name: str, obj: Any) -> Callable:
    """Return the function registered as ``name`` for the type of ``obj``."""
    function = _lookup(PROXY, name, obj)
    if function is None:
        raise LookupError(f"no calculation {name!r} for {type(obj).__name__}")
    return function


def get_histogram_handler(obj: Any) -> Callable:
    """Return the histogram handler registered for the type of ``obj``."""
    function = _lookup(HISTOGRAM, None, obj)
    if function is None:
        raise LookupError(f"no histogram handler for {type(obj).__name__}")
    return function


def registrations() -> List[Registration]:
    return list(_registrations)


def clear_registrations() -> None:
    _registrations.clear()


def set_registration_hook(hook: Optional[RegistrationHook]) -> Optional[RegistrationHook]:
    global _hook
    previous, _hook = _hook, hook
    return previous
