"""Helpers shared by the native-layer tests: Python reference functions and
argument values that stop a function body at its first use."""

import functools
import importlib
import inspect
import json
import os
import subprocess
import sys
import textwrap


# A stand-in that the entries take for a Spark DataFrame: only what a test gives it
# is there, so no session is needed and no job runs. Also for fresh interpreters.
DUCK_FRAME = """
from pyspark.sql import DataFrame as _SparkDataFrame

class DuckFrame(_SparkDataFrame):
    def __new__(cls, *args, **kwargs):
        return object.__new__(cls)

    def __init__(self, *args, **kwargs):
        pass

    def __getattr__(self, name):
        raise AttributeError(name)
"""
exec(DUCK_FRAME)


def resolve(path):
    """The object at a dotted path such as "spark.model.SparkPrecalculatedModel.fit"."""
    parts = path.split(".")
    for i in range(len(parts), 0, -1):
        try:
            obj = importlib.import_module(".".join(parts[:i]))
        except ImportError:
            continue
        return functools.reduce(getattr, parts[i:], obj)
    raise ImportError(path)


class _Name:
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def reference(f):
    """A Python function with the parameters of `f` (names, kinds, current
    defaults), no annotations, the same qualname; its body raises
    NotImplementedError."""
    sig = inspect.signature(f)
    env = {}
    params = []
    for i, p in enumerate(sig.parameters.values()):
        if p.default is not inspect.Parameter.empty:
            env[f"_d{i}"] = p.default
            p = p.replace(default=_Name(f"_d{i}"))
        params.append(p.replace(annotation=inspect.Parameter.empty))
    text = str(sig.replace(parameters=params, return_annotation=inspect.Signature.empty))
    exec(f"def {f.__name__}{text}:\n    raise NotImplementedError\n", env)
    ref = env[f.__name__]
    ref.__qualname__ = f.__qualname__
    ref.__module__ = f.__module__
    return ref


class PoisonError(Exception):
    pass


class Poison:
    """An argument that fails on any use, so that a body which got its
    arguments stops at once (and starts no Spark job)."""

    def __getattr__(self, name):
        raise PoisonError(name)

    def __bool__(self):
        raise PoisonError("__bool__")

    def __iter__(self):
        raise PoisonError("__iter__")

    def __len__(self):
        raise PoisonError("__len__")

    def __index__(self):
        raise PoisonError("__index__")

    def __float__(self):
        raise PoisonError("__float__")


P = Poison()

def outcome_of(thunk, target):
    """("TypeError", message) when `thunk()` fails to bind the arguments of
    `target`, else "bound".

    A placeholder body that got its arguments raises NotImplementedError with
    the fixed message; that message is checked here too. A Python reference
    target must raise nothing but TypeError or its NotImplementedError.
    """
    target = inspect.unwrap(getattr(target, "__func__", target))
    qualname = target.__qualname__
    is_reference = inspect.isfunction(target)
    try:
        thunk()
    except TypeError as e:
        message = str(e)
        if message.startswith(f"{qualname}() ") or message == "keywords must be strings":
            return ("TypeError", message)
        if is_reference:
            raise
        return "bound"
    except NotImplementedError as e:
        if str(e).endswith("is not built yet"):
            assert str(e) == f"{target.__module__}.{qualname} is not built yet"
        return "bound"
    except Exception:
        if is_reference:
            raise
        return "bound"
    return "bound"


def outcome(f, args=(), kwargs=None):
    """outcome_of for the call f(*args, **kwargs)."""
    return outcome_of(lambda: f(*args, **(kwargs or {})), f)


def run_python(code, *flags, cwd=None):
    """Runs `code` in a fresh interpreter; returns the JSON value of its last
    output line and its stderr. A crash of the interpreter fails the test."""
    proc = subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=240, cwd=cwd, env={**os.environ, "PYTHONWARNINGS": ""})
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1]), proc.stderr
