"""The argument binder against the interpreter's: native functions defined from
signature text (spark._testing) and the same `def` run by the interpreter get
the same calls and must bind the same values or raise the same error."""

import inspect
import itertools
import random
import typing

import pytest

import spark._testing as testing


class Value:
    """An argument or default told apart by identity."""

    def __init__(self, label):
        self.label = label

    def __repr__(self):
        return self.label


def pair(signature, namespace):
    """(native, Python) functions `f<signature>` returning their parameters in
    the order of co_varnames."""
    native = testing.define("f", signature, namespace)
    names = native.__code__.co_varnames
    env = dict(namespace)
    exec(f"def f{signature}:\n    return ({''.join(n + ', ' for n in names)})\n", env)
    return native, env["f"]


def outcome(f, args, kwargs):
    try:
        bound = f(*args, **kwargs)
    except TypeError as e:
        return "TypeError", str(e)
    # the **kwargs dict in its order, keys as plain strings with their type
    return tuple([(type(k), str(k), v) for k, v in v.items()] if isinstance(v, dict) else v for v in bound)


def signature_text(posonly, positional, varargs, kwonly, varkw, defaults, kwdefaults, annotated=False):
    """Text of a parameter list: `posonly` and `positional` counts of positional
    parameters (the last `defaults` with defaults), `kwonly` keyword-only ones
    (those in `kwdefaults` with defaults); every parameter and the return
    annotated when `annotated`."""
    names = iter("abcdefghijklmnop")
    params, namespace = [], {}

    def annotation(name):
        if not annotated:
            return ""
        namespace[f"A_{name}"] = Value(f"A_{name}")
        return f": A_{name}"

    npos = posonly + positional
    for i in range(npos):
        name = next(names)
        name += annotation(name)
        if i >= npos - defaults:
            key = name.partition(":")[0]
            namespace[f"D_{key}"] = Value(f"D_{key}")
            name += f" = D_{key}"
        params.append(name)
        if i == posonly - 1:
            params.append("/")
    if varargs:
        params.append("*args" + annotation("args"))
    elif kwonly:
        params.append("*")
    for i in range(kwonly):
        name = next(names)
        key = name
        name += annotation(name)
        if i in kwdefaults:
            namespace[f"D_{key}"] = Value(f"D_{key}")
            name += f" = D_{key}"
        params.append(name)
    if varkw:
        params.append("**kwargs" + annotation("kwargs"))
    return "(" + ", ".join(params) + ")" + (" -> " + annotation("return")[2:] if annotated else ""), namespace


def shapes():
    for posonly, positional, kwonly in itertools.product(range(3), range(3), range(3)):
        npos = posonly + positional
        for varargs, varkw in itertools.product([False, True], repeat=2):
            for defaults in sorted({0, 1, npos}):
                for kwdefaults in sorted({(), tuple(range(kwonly)), tuple(range(kwonly))[1:]}):
                    yield signature_text(posonly, positional, varargs, kwonly, varkw, defaults, kwdefaults,
                                         annotated=(posonly + positional + kwonly) % 2 == 1)


SHAPES = list(dict(shapes()).items())


def calls(native):
    """Every call of up to (parameters + 2) positional arguments and up to two
    keywords among the parameter names (the *args and **kwargs names too) and
    one that is none of them."""
    code = native.__code__
    names = list(code.co_varnames) + ["zz"]
    for npos in range(code.co_argcount + 3):
        for nkw in range(3):
            for keywords in itertools.combinations(names, nkw):
                yield npos, keywords


def check_introspection(native, python):
    """What inspect, typing and the code object tell of both."""
    assert inspect.signature(native) == inspect.signature(python)
    assert str(inspect.signature(native)) == str(inspect.signature(python))
    assert inspect.getfullargspec(native) == inspect.getfullargspec(python)
    assert native.__defaults__ == python.__defaults__ and native.__kwdefaults__ == python.__kwdefaults__
    assert list(native.__annotations__.items()) == list(python.__annotations__.items())
    assert typing.get_type_hints(native) == typing.get_type_hints(python)
    code, ref = native.__code__, python.__code__
    for attr in ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames", "co_name", "co_qualname"):
        assert getattr(code, attr) == getattr(ref, attr), attr
    mask = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS
    assert code.co_flags & mask == ref.co_flags & mask


@pytest.mark.parametrize("signature, namespace", SHAPES, ids=[s for s, _ in SHAPES])
def test_binding_matches_the_interpreter(signature, namespace):
    native, python = pair(signature, namespace)
    check_introspection(native, python)
    for npos, keywords in calls(native):
        args = tuple(Value(f"p{i}") for i in range(npos))
        kwargs = {k: Value(f"k_{k}") for k in keywords}
        assert outcome(native, args, kwargs) == outcome(python, args, kwargs), (npos, keywords)


def test_defaults_are_read_after_the_keywords_are_matched():
    """A keyword whose comparison changes the defaults: the new ones fill in."""

    class Rebinding(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            for g in targets:
                g.__defaults__ = ("new",)
                g.__kwdefaults__ = {"k": "new kw"}
            return False

    results = []
    for f in pair("(a, b='old', *, k='old kw', **kw)", {}):
        targets = [f]
        results.append(outcome(f, (1,), {Rebinding("x"): 2}))
    assert results[0] == results[1] == (1, "new", "new kw", [(Rebinding, "x", 2)])

    for f in pair("(a, b='old')", {}):
        targets = [f]
        f.__defaults__ = ("old",)
        results.append(outcome(f, (1, 2, 3), {Rebinding("c"): 2}))
    assert results[2] == results[3]


def test_positional_only_names_among_the_keywords():
    class Everything(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            return True

    for signature in ["(a, b, /)", "(a, /, b)", "(a, b, /, *, c)"]:
        native, python = pair(signature, {})
        for kwargs in [{"a": 1, "b": 2}, {"b": 1, "zz": 2}, {Everything("q"): 1}, {"zz": 1, Everything("a"): 2}]:
            assert outcome(native, (), kwargs) == outcome(python, (), kwargs), (signature, kwargs)


# --- a seeded differential fuzz ---------------------------------------------------

CALLS = 100_000
SEED = 20240611


def random_signature(rng):
    posonly, positional, kwonly = rng.randrange(4), rng.randrange(4), rng.randrange(4)
    npos = posonly + positional
    kwdefaults = tuple(i for i in range(kwonly) if rng.random() < 0.5)
    return signature_text(posonly, positional, rng.random() < 0.4, kwonly, rng.random() < 0.4,
                          rng.randrange(npos + 1), kwdefaults)


def random_call(rng, names):
    args = tuple(Value(f"p{i}") for i in range(rng.randrange(len(names) + 3)))
    kwargs = {}
    for _ in range(rng.randrange(4)):
        name = rng.choice(names + ["zz", "args", "kwargs", "".join(["a"])])
        kwargs[name] = Value(f"k_{name}")
    return args, kwargs


def random_defaults(rng, native):
    """Assigned __defaults__ and __kwdefaults__, of any length and any keys."""
    code = native.__code__
    defaults = rng.choice([None, tuple(Value(f"d{i}") for i in range(rng.randrange(code.co_argcount + 3)))])
    kwnames = list(code.co_varnames[code.co_argcount:code.co_argcount + code.co_kwonlyargcount]) + ["zz"]
    kwdefaults = rng.choice([None, {k: Value(f"kd_{k}") for k in kwnames if rng.random() < 0.5}])
    return defaults, kwdefaults


def test_fuzz_against_the_interpreter():
    rng = random.Random(SEED)
    done = 0
    while done < CALLS:
        native, python = pair(*random_signature(rng))
        if rng.random() < 0.3:
            defaults, kwdefaults = random_defaults(rng, native)
            for f in (native, python):
                f.__defaults__, f.__kwdefaults__ = defaults, kwdefaults
        names = list(native.__code__.co_varnames)
        for _ in range(50):
            args, kwargs = random_call(rng, names)
            expected = outcome(python, args, kwargs)
            assert outcome(native, args, kwargs) == expected, (native.__code__.co_varnames, args, kwargs)
            done += 1
