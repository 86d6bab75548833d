"""The signature evaluator against the interpreter: a default or annotation it
accepts has the value the interpreter gives the same text; what the
interpreter refuses or warns about is a SyntaxError when the function is
defined. Truncated and mutated texts never read past their end."""

import random
import warnings

import pytest

import spark._testing as testing

NAMESPACE = {"x": 3, "List": list, "T": (int, str)}


def native_value(text):
    """The default `text` as a native definition evaluates it, or the type of
    the error."""
    try:
        f = testing.define("f", f"(a={text})", dict(NAMESPACE))
    except Exception as e:
        return type(e)
    return f.__defaults__[0]


def python_value(text):
    """The same for the interpreter, with its warnings about the text taken as
    errors."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            code = compile(text, "<text>", "eval")
        except (SyntaxError, SyntaxWarning, DeprecationWarning):
            return SyntaxError
    try:
        return eval(code, dict(NAMESPACE))
    except Exception as e:
        return type(e)


LITERALS = [
    # escapes of str literals
    r"'\n\t\r\a\b\f\v\0'", r"'\\'", r"'\''", r'"\""', r"'\"'", r'"\'"', r"'\x41\x7e\xff'", r"'\101\0\08\377'",
    r"'\u00e9\u20ac'", r"'\U0001F600\U00000041'", r"'\ud800'", r"'\N{LATIN SMALL LETTER A}'",
    r"'\N{latin small letter e with acute}'", r"'\N{EM DASH}\N{NBSP}'", "'a\\\nb'", "'a\\\r\nb'", "'é€😀'",
    # what the interpreter refuses or warns about
    r"'\d'", r"'\ '", r"'\8'", r"'\777'", r"'\400'", r"'\x4'", r"'\xg0'", r"'\u12'", r"'\U0011FFFF'", r"'\U1234'",
    r"'\N{NO SUCH NAME}'", r"'\N{}'", r"'\N'", r"'\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}'",
    "'a\nb'", "'abc", "'abc\\'", "'", '"', "'''abc''", "'\\",
    # prefixes
    r"r'\d\n'", r"R'\''", r"r'\\'", "r'a\\\nb'", r"u'\x41'", r"U'x'", r"b'\x41\101\n'", r"B'ab'", r"br'\x41'",
    r"rb'\d'", r"Rb'x'", r"bR'x'", "b'é'", r"b'\u0041'", r"b'\N{EM DASH}'", r"b'\777'", r"f'x'", r"rf'x'",
    r"ub'x'", r"ur'x'", r"r'\'", "r'",
    # triple quotes
    "'''a'b''c'''", '"""a\n"b"\n"""', "'''a\\\nb'''", r"'''\x41'''", "''''''", "'''a''''", "r'''\\d'''",
    # implicit concatenation
    "'a' 'b'", "'a'\"b\"r'\\c'", "b'a' b'b'", "'a' b'b'", "b'a' 'b'", "'a' 'b", "'a''b'",
    # numbers
    "0", "00", "0_0", "007", "1_000", "1__0", "1_", "0x1F", "0X_f", "0o17", "0O8", "0b101", "0b2", "1.5", ".5", "5.",
    "1e3", "1E-3", "1e+3", "1e", "1_0.5_0", "1j", "1.5J", "0x1j", "-1", "- 1", "+1", "--1", "-(1)", "-1j", "-1 .real",
    "1 .real", "-x", "-'a'", "1.real", "1..2", "0x",
    # other atoms
    "None", "True", "False", "...", "x", "(1)", "(1,)", "()", "[]", "[1, (2,), [3]]", "[1,]", "List[int]",
    "List[int,]", "List[]", "T[0]", "T[-1]", "(x)", "x.real", "x . real", "x.1", "(((1)))", "[,]", "(,)", "(1 2)",
    "nope", "lambda", "{}", "1 if x else 2", "x[1:2]",
]


@pytest.mark.parametrize("text", LITERALS)
def test_literal_values_match_the_interpreter(text):
    got, expected = native_value(text), python_value(text)
    if expected is SyntaxError:
        assert got is SyntaxError
    elif isinstance(expected, type) and issubclass(expected, Exception):
        assert got in (expected, SyntaxError)
    elif isinstance(got, type) and issubclass(got, Exception):
        # outside the evaluator's subset (no operators, calls, slices): refused, never another value
        assert got is SyntaxError, text
    else:
        assert type(got) is type(expected) and got == expected, text


@pytest.mark.parametrize("signature", [
    "(a, a)", "(a, *, a)", "(a, *a)", "(*, **k)", "(*)", "(*, a, *b)", "(*a, *b)", "(*a=1)", "(**k=1)",
    "(**k, a)", "(/)", "(/, a)", "(a, /, /)", "(*, a, /)", "(a=1, b)", "(a=1, /, b)", "(1a)", "(a b)",
    "(class)", "(None)", "(__debug__)", "(a,,b)", "(,)", "(a:)", "(a=)", "(a) ->", "(a) - > int", "(a",
    "a)", "", "(a) junk",
])
def test_parameter_lists_the_interpreter_refuses(signature):
    with pytest.raises(SyntaxError):
        testing.define("f", signature)
    with pytest.raises(SyntaxError):
        compile(f"def f{signature}: pass", "<text>", "exec")


@pytest.mark.parametrize("signature", ["(a, /)", "(a=1, /, b=2, *, c, d=3)", "(*args, **kw,)", "(a,)",
                                       "(a: 'x' = 'y', *b: int, c: List[int], **d: T) -> None"])
def test_parameter_lists_the_interpreter_accepts(signature):
    env = dict(NAMESPACE)
    exec(f"def f{signature}: pass", env)
    f = testing.define("f", signature, dict(NAMESPACE))
    assert f.__defaults__ == env["f"].__defaults__
    assert f.__kwdefaults__ == env["f"].__kwdefaults__
    assert f.__annotations__ == env["f"].__annotations__
    code, ref = f.__code__, env["f"].__code__
    for attr in ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames"):
        assert getattr(code, attr) == getattr(ref, attr)


def test_a_null_character_is_refused():
    with pytest.raises(ValueError):
        testing.define("f", "(a=1)\0junk")


SPECIMEN = ("(a: List[int] = [1, (2,), 'x\\'y'], b=r'\\d', /, c: 'T' = b'\\x41' b\"z\", *args: T[0],"
            " d=-1.5e3, e='''q\\\nr''', f=\"\\N{EM DASH}\\u00e9\", **kw) -> (x, 'ret')")


def outcome(signature):
    """("ok", defaults, kwdefaults, annotations) or the error type, native and Python."""
    try:
        f = testing.define("f", signature, dict(NAMESPACE))
        native = ("ok", f.__defaults__, f.__kwdefaults__, f.__annotations__, f.__code__.co_varnames)
    except Exception as e:
        native = type(e)
    env = dict(NAMESPACE)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            exec(compile(f"def f{signature}: pass", "<text>", "exec"), env)
            g = env["f"]
            python = ("ok", g.__defaults__, g.__kwdefaults__, g.__annotations__, g.__code__.co_varnames)
        except Exception as e:
            python = type(e)
    return native, python


def test_every_prefix_of_a_signature():
    native, python = outcome(SPECIMEN)
    assert native == python and native[0] == "ok"
    for end in range(len(SPECIMEN)):
        native, python = outcome(SPECIMEN[:end])
        assert native in (SyntaxError, python), SPECIMEN[:end]


def test_mutated_signatures_are_refused_or_read_as_the_interpreter_reads_them():
    rng = random.Random(7)
    alphabet = "()[],:=*/\\'\"-.>abrxuN{}0123456789 \n"
    accepted = 0
    for _ in range(3000):
        text = list(SPECIMEN)
        for _ in range(rng.randrange(1, 4)):
            i = rng.randrange(len(text))
            op = rng.randrange(3)
            if op == 0:
                del text[i]
            elif op == 1:
                text.insert(i, rng.choice(alphabet))
            else:
                text[i] = rng.choice(alphabet)
        signature = "".join(text)
        native, python = outcome(signature)
        if native != python:
            # the evaluator reads a subset of expressions: it may refuse what
            # the interpreter accepts, never accept what it refuses or differ
            assert isinstance(native, type), signature
        accepted += native == python and isinstance(python, tuple)
    assert accepted > 100
