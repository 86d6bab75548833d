"""User configuration and the decorators that fill missing arguments from it.

The configuration is a dict; a value that is itself a dict is a section.
It is set with ``set_config`` / ``update_config`` and read at each call of a
decorated function. While nothing has been set, the JSON file named by the
environment variable ``MIREL_CONFIG`` (if any) is read on first use;
``reset_config()`` drops the configuration so that the file is read again.
"""

import functools
import inspect
import json
import os
from typing import Any, Callable, Dict, Mapping, Optional

ENV_VAR = "MIREL_CONFIG"

_config: Optional[Dict[str, Any]] = None


def _copy_tree(mapping: Mapping) -> Dict[str, Any]:
    # Copies the dict structure, not the leaf values.
    return {k: _copy_tree(v) if isinstance(v, Mapping) else v for k, v in mapping.items()}


def _merge(target: Dict[str, Any], source: Mapping) -> None:
    for key, value in source.items():
        if isinstance(value, Mapping) and isinstance(target.get(key), dict):
            _merge(target[key], value)
        else:
            target[key] = _copy_tree(value) if isinstance(value, Mapping) else value


def _current() -> Dict[str, Any]:
    global _config
    if _config is None:
        path = os.environ.get(ENV_VAR)
        if path:
            with open(path, encoding="utf-8") as f:
                _config = _copy_tree(json.load(f))
        else:
            _config = {}
    return _config


def get_config() -> Dict[str, Any]:
    """Return a copy of the current configuration."""
    return _copy_tree(_current())


def set_config(config: Mapping) -> None:
    """Replace the configuration."""
    global _config
    _config = _copy_tree(config)


def update_config(config: Optional[Mapping] = None, /, **entries: Any) -> None:
    """Merge entries into the configuration; sections are merged key by key."""
    current = _current()
    _merge(current, config or {})
    _merge(current, entries)


def reset_config() -> None:
    """Forget the configuration; the next read starts from ``MIREL_CONFIG`` again."""
    global _config
    _config = None


def _fill_from(read_values: Callable[[], Mapping]):
    def decorator(func):
        sig = inspect.signature(func)
        params = list(sig.parameters.values())
        fillable = {
            p.name
            for p in params
            if p.kind in (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.KEYWORD_ONLY)
        }

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            bound = sig.bind_partial(*args, **kwargs).arguments
            values = read_values()
            for name in fillable:
                if name not in bound and name in values:
                    bound[name] = values[name]
            call_args, call_kwargs = _split(params, bound, args)
            return func(*call_args, **call_kwargs)

        return wrapper

    return decorator


def _split(params, bound, args):
    """Arrange bound arguments for the call, by name wherever possible.

    Positional-only parameters, the first parameter when the caller passed it
    positionally (``cls`` under ``classmethod``) and everything in front of a
    non-empty ``*args`` stay positional.
    """
    has_varargs = any(
        p.kind is inspect.Parameter.VAR_POSITIONAL and bound.get(p.name) for p in params
    )
    positional, keywords = [], {}
    for index, p in enumerate(params):
        if p.name not in bound:
            continue
        value = bound[p.name]
        if p.kind is inspect.Parameter.POSITIONAL_ONLY:
            positional.append(value)
        elif p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD:
            if has_varargs or (index == 0 and args):
                positional.append(value)
            else:
                keywords[p.name] = value
        elif p.kind is inspect.Parameter.VAR_POSITIONAL:
            positional.extend(value)
        elif p.kind is inspect.Parameter.KEYWORD_ONLY:
            keywords[p.name] = value
        else:
            keywords.update(value)
    return positional, keywords


def use_config_for_missing_args(func):
    """Fill the arguments a call leaves out from the top level of the configuration.

    Only keys that name a parameter of ``func`` are used; arguments the caller
    passed are never replaced, and parameters without a configured value keep
    their defaults.
    """
    return _fill_from(_current)(func)


def use_config_section_for_missing_args(section_name: str):
    """Like ``use_config_for_missing_args``, reading the section ``section_name``."""

    def read_section() -> Mapping:
        section = _current().get(section_name)
        return section if isinstance(section, Mapping) else {}

    return _fill_from(read_section)
