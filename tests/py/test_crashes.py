"""What once took the interpreter down through the native layer now raises.
Each case runs in a fresh interpreter, so that a crash fails the test and
leaves the run going."""

import textwrap

import pytest

from _reference import DUCK_FRAME, run_python

# --- recursion through native functions and descriptors ---------------------

MIXIN = "from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as M\n"

RECURSIONS = {
    # a method of a subclass reads a native property that calls that method
    "restricted features": MIXIN + """
class D(M):
    def get_restricted_features(self):
        return self.all_feature_names
d = D.__new__(D)
d._feature_names = ["a"]
run(lambda: d.all_feature_names)
""",
    # a native property stored as the attribute it reads
    "property as its own attribute": MIXIN + """
class D(M):
    _prediction_name = M.has_predictions
run(lambda: D.__new__(D).has_predictions)
""",
    # native -> Python -> native, with room for far more Python frames
    "through Python frames": """
import spark._testing as t
sys.setrecursionlimit(100_000)
f = t.define("f", "(n)", body=lambda n: g(n))
def g(n):
    return f(n + 1)
run(lambda: f(0))
""",
    # native getters of a Python class that read each other
    "getters of a Python class": """
import spark._testing as t
class C:
    a = property(t.define("a", "(self)", body=lambda self: self.b))
    b = property(t.define("b", "(self)", body=lambda self: self.a))
run(lambda: C().a)
""",
    "low recursion limit": MIXIN + """
sys.setrecursionlimit(60)
class D(M):
    _prediction_name = M.has_predictions
run(lambda: D.__new__(D).has_predictions)
""",
    "in a thread": MIXIN + """
import threading
class D(M):
    _prediction_name = M.has_predictions
out = []
thread = threading.Thread(target=lambda: out.append(outcome(lambda: D.__new__(D).has_predictions)))
thread.start()
thread.join()
print(json.dumps(out[0]))
raise SystemExit
""",
}

RECURSION_PRELUDE = """
import json, sys
def outcome(thunk):
    try:
        thunk()
    except RecursionError:
        return "RecursionError"
    return "returned"
def run(thunk):
    print(json.dumps(outcome(thunk)))
    # the interpreter goes on normally afterwards
    print(json.dumps(outcome(thunk)))
"""


@pytest.mark.parametrize("case", list(RECURSIONS))
def test_recursion_ends_in_recursion_error(case):
    result, _ = run_python(RECURSION_PRELUDE + RECURSIONS[case])
    assert result == "RecursionError"


# --- the same loops on small stacks ------------------------------------------

# Each native level takes more stack than an interpreter level, so a depth count
# alone lets a small stack run out before the limit. `start` begins a loop.
STACK_LOOPS = {
    "property": MIXIN + """
class D(M):
    _prediction_name = M.has_predictions
start = lambda: D.__new__(D).has_predictions
""",
    "method": """
import spark._testing as t
class C:
    m = t.define("m", "(self)", body=lambda self: self.m())
start = lambda: C().m()
""",
    # Python frames between the native calls, the Python depth limit far away
    "function calling back into Python": """
import spark._testing as t
sys.setrecursionlimit(1_000_000)
f = t.define("f", "(n)", body=lambda n: g(n))
def g(n):
    return f(n + 1)
start = lambda: f(0)
""",
    "class made in __init_subclass__": """
import spark._testing as t
sys.setrecursionlimit(1_000_000)
ns = {}
class Base:
    def __init_subclass__(cls):
        t.define_class("C", "Base", ns)
ns["Base"] = Base
start = lambda: t.define_class("C", "Base", ns)
""",
    "class made in __prepare__": """
import spark._testing as t
sys.setrecursionlimit(1_000_000)
ns = {}
class Meta(type):
    @classmethod
    def __prepare__(meta, name, bases):
        if name == "C":
            t.define_class("C", "Base", ns)
        return {}
class Base(metaclass=Meta):
    pass
ns["Base"] = Base
start = lambda: t.define_class("C", "Base", ns)
""",
    # each level evaluates defaults nested as deep as the evaluator takes them,
    # after the call's own check
    "signature nested to the evaluator's limit": """
import spark._testing as t
sys.setrecursionlimit(1_000_000)
class T:
    def __class_getitem__(cls, key):
        return cls
NESTED = ["(" * 199 + "1" + ")" * 199, "[" * 399 + "]" * 399, "T[" * 199 + "1" + "]" * 199, "-" * 398 + "1"]
def body(n):
    for text in NESTED:
        t.define("g", "(a=" + text + ")", {"T": T})
    return f(n + 1)
f = t.define("f", "(n)", body=body)
start = lambda: f(0)
""",
}

# The main thread's stack is bounded by RLIMIT_STACK: lowered before the first
# native call, after the first ones (importing the package runs its bodies), or
# after a loop has taken the stack down to the end of the full limit.
STACK_RUN = """
import json, resource, sys, threading
KIB, WHERE = {kib}, {where!r}
def lower_the_limit():
    resource.setrlimit(resource.RLIMIT_STACK, (KIB << 10, resource.getrlimit(resource.RLIMIT_STACK)[1]))
if WHERE == "main thread":
    lower_the_limit()
{loop}
def outcomes():
    out = []
    for _ in range(2):  # the interpreter goes on normally afterwards
        try:
            start()
        except RecursionError as e:
            out.append(str(e))
        else:
            out.append("returned")
    return out
if WHERE == "thread":
    threading.stack_size(KIB << 10)
    out = []
    thread = threading.Thread(target=lambda: out.append(outcomes()))
    thread.start()
    thread.join()
    print(json.dumps(out[0]))
else:
    if WHERE == "main thread, lowered after a loop":
        outcomes()
    if WHERE != "main thread":
        lower_the_limit()
    print(json.dumps(outcomes()))
"""

STACKS = [("thread", 256), ("thread", 512), ("thread", 1024), ("thread", 2048),
          ("main thread", 256), ("main thread", 1024),
          ("main thread, lowered later", 256), ("main thread, lowered later", 1024),
          ("main thread, lowered after a loop", 256)]


@pytest.mark.parametrize("where, kib", STACKS, ids=[f"{w} {k} KiB" for w, k in STACKS])
@pytest.mark.parametrize("loop", list(STACK_LOOPS))
def test_a_loop_through_native_calls_ends_in_recursion_error_on_a_small_stack(loop, where, kib):
    code = STACK_RUN.format(kib=kib, where=where, loop=STACK_LOOPS[loop])
    result, _ = run_python(code)
    # the stack check, or the interpreter's own count where it comes first
    assert len(result) == 2 and all(r.startswith("maximum recursion depth exceeded") for r in result), result


# --- a daemon thread inside a native call while the interpreter exits ----------

# The thread gives up the GIL inside the call; while the interpreter finalizes
# (the daemon threads told to end at their next taking of the GIL, which
# CPython does with pthread_exit), a module's object waits for the thread to
# end, then reports.
AT_EXIT = DUCK_FRAME + """
import os, sys, threading, time, types
entered = threading.Event()
def sleep(*args, **kwargs):
    entered.set()
    time.sleep(0.3)
{case}
task = []
def call():
    task.append("/proc/self/task/%d" % threading.get_native_id())
    start()
threading.Thread(target=call, daemon=True).start()
if not entered.wait(60):
    raise SystemExit("the call never reached the callback")

class Finalizing:
    def __del__(self, os=os, time=time, task=task[0]):
        alive = os.path.exists(task)
        deadline = time.monotonic() + 60
        while os.path.exists(task) and time.monotonic() < deadline:
            time.sleep(0.02)
        os.write(1, b"[%s, %s]\\n" % (b"true" if alive else b"false", b"false" if os.path.exists(task) else b"true"))

probe = types.ModuleType("probe")
probe.value = Finalizing()
sys.modules["probe"] = probe
del probe
"""

AT_EXIT_CASES = {
    "a native function calling back into Python": """
import spark._testing as t
f = t.define("f", "(x)", body=sleep)
start = lambda: f(1)
""",
    # a column name's replace(), called with a tuple of arguments the call owns
    "hash_df": """
import spark.utils
class Name(str):
    def replace(self, *args):
        sleep()
        return str.replace(self, *args)
class Frame(DuckFrame):
    columns = [Name("a")]
start = lambda: spark.utils.hash_df(Frame())
""",
    "guess_cont_cat_col": """
import spark.utils
class Frame(DuckFrame):
    columns = ["a"]
    @property
    def schema(self):
        sleep()
        return []
start = lambda: spark.utils.guess_cont_cat_col(Frame())
""",
    "spark_ks_2samp": """
import spark.calculation_handlers
class Frame(DuckFrame):
    @property
    def schema(self):
        sleep()
        return []
start = lambda: spark.calculation_handlers.spark_ks_2samp(Frame(), Frame())
""",
    "a dataset member": """
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as M
class Frame(DuckFrame):
    @property
    def schema(self):
        sleep()
        return []
class D(M):
    _all_data = Frame()
start = lambda: D.__new__(D).is_numerical("a")
""",
    "a class made by its metaclass": """
import spark._testing as t
class Meta(type):
    @classmethod
    def __prepare__(meta, name, bases):
        sleep()
        return {}
class Base(metaclass=Meta):
    pass
start = lambda: t.define_class("C", "Base", {"Base": Base})
""",
    # the package's body, at its first import
    "a module body": """
class Finder:
    def find_spec(self, name, path=None, target=None):
        if name == "mirel" and "spark" in sys.modules:
            sleep()
        return None
sys.meta_path.insert(0, Finder())
def start():
    import spark
""",
}


@pytest.mark.parametrize("case", list(AT_EXIT_CASES))
def test_a_daemon_thread_inside_a_native_call_ends_with_the_interpreter(case):
    alive, ended = run_python(AT_EXIT.replace("{case}", AT_EXIT_CASES[case]))[0]
    # the thread was still in the call when the interpreter began to finalize
    assert alive and ended


# --- the collector's clear --------------------------------------------------

CLEAR = """
import copy, ctypes, gc, inspect, json, pickle, sys, weakref
import spark, spark._testing as t, spark.model

native_function = type(spark.utils.hash_df)
get_slot = ctypes.pythonapi.PyType_GetSlot
get_slot.restype, get_slot.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_int]
TP_CLEAR = 51
tp_clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(native_function, TP_CLEAR))

def closure():
    factory = [v for k, v in vars(sys.modules["spark._closures"]).items() if not k.startswith("__")][0]
    return factory(object(), ["a"])

def specimen(kind):
    if kind == "plain":
        return t.define("f", "(a, b=1, *args, c: int = 2, **kw) -> int", {"__name__": "m"})
    if kind == "with a body":
        return t.define("f", "(x)", body=lambda x: x)
    if kind == "closure":
        return closure()
    if kind == "method":
        return spark.model.SparkPrecalculatedModel.fit

def probe(thunk):
    try:
        value = thunk()
    except Exception as e:
        return type(e).__name__
    return repr(value) if isinstance(value, (str, type(None), dict, tuple)) else type(value).__name__

kind = sys.argv[1]
f = specimen(kind)
f.attribute = [f]
ref = weakref.ref(f)
tp_clear(f)
result = {name: probe(lambda: getattr(f, name)) for name in (
    "__name__", "__qualname__", "__module__", "__doc__", "__defaults__", "__kwdefaults__",
    "__annotations__", "__globals__", "__builtins__", "__dict__", "__type_params__", "__closure__")}
result["__code__"] = probe(lambda: f.__code__)
result["repr"] = probe(lambda: repr(f).startswith("<function  at "))
result["call"] = probe(lambda: f(1, 2))
result["method call"] = probe(lambda: f.__get__(object())(1))
result["signature"] = probe(lambda: str(inspect.signature(f)))
result["pickle"] = probe(lambda: pickle.dumps(f))
result["reduce"] = probe(lambda: f.__reduce__())
result["copy"] = probe(lambda: copy.copy(f) is f)
result["rename"] = probe(lambda: setattr(f, "__name__", "again") or f.__name__)
result["weakref"] = probe(lambda: ref() is f)
del f
gc.collect()
result["collected"] = ref() is None or kind == "method"
print(json.dumps(result))
"""


@pytest.mark.parametrize("kind", ["plain", "with a body", "closure", "method"])
def test_a_cleared_function_is_empty_and_refuses_calls(kind):
    result, _ = run_python(CLEAR.replace("sys.argv[1]", repr(kind)))
    assert result.pop("call") == result.pop("method call") == "RuntimeError"
    assert result.pop("signature").startswith("'(")
    assert result.pop("pickle") in ("PicklingError", "AttributeError")
    assert result.pop("rename") == "'again'"
    assert result.pop("__code__") == "code"
    assert result == {
        "__name__": "''", "__qualname__": "''", "__module__": "None", "__doc__": "None",
        "__defaults__": "None", "__kwdefaults__": "None", "__annotations__": "{}", "__globals__": "None",
        "__builtins__": "None", "__dict__": "{}", "__type_params__": "()", "__closure__": "None",
        "repr": "bool", "reduce": "''", "copy": "bool", "weakref": "bool", "collected": True,
    }


def test_clearing_a_cycle_of_native_functions():
    result, _ = run_python("""
        import gc, json, weakref
        import spark._testing as t
        refs = []
        for _ in range(100):
            f = t.define("f", "(x)", body=lambda x: x)
            g = t.define("g", "(x=f)", {"f": f})
            f.g, g.f = g, f
            f.__defaults__ = (g,)
            refs.append(weakref.ref(f))
        del f, g
        gc.collect()
        print(json.dumps(sum(r() is None for r in refs)))
    """)
    assert result == 100


# --- the finder --------------------------------------------------------------

FINDER = """
import json, sys, types
import spark
finder = next(f for f in sys.meta_path if type(f).__name__ == "NativeModuleFinder")

class Named:
    __name__ = "spark.datasets.base_spark_dataset"

def outcome(thunk):
    try:
        value = thunk()
    except Exception as e:
        return [type(e).__name__, str(e)]
    return repr(value)

result = {}
for label, arg in [("int", 42), ("None", None), ("named object", Named()),
                   ("namespace", types.SimpleNamespace(__name__="spark.utils", __dict__={}))]:
    result["exec " + label] = outcome(lambda: finder.exec_module(arg))
    result["create " + label] = outcome(lambda: finder.create_module(arg))
result["exec package"] = outcome(lambda: finder.exec_module(types.ModuleType("spark")))
result["exec unknown"] = outcome(lambda: finder.exec_module(types.ModuleType("elsewhere")))
result["create spec"] = outcome(lambda: finder.create_module(finder.find_spec("spark.utils")))
fresh = types.ModuleType("spark.model")
result["exec fresh module"] = outcome(lambda: finder.exec_module(fresh))
result["fresh class"] = fresh.SparkPrecalculatedModel.__module__
print(json.dumps(result))
"""


def test_the_finder_refuses_what_is_not_a_module():
    result, _ = run_python(FINDER)
    for label, type_name in [("int", "int"), ("None", "NoneType"), ("named object", "Named"),
                             ("namespace", "types.SimpleNamespace")]:
        assert result["exec " + label] == [
            "TypeError", f"exec_module() argument must be a module, not {type_name}"], label
        assert result["create " + label] == [
            "TypeError", f"create_module() argument must be a module spec, not {type_name}"], label
    assert result["exec package"] == ["ImportError", "no native body for module 'spark'"]
    assert result["exec unknown"] == ["ImportError", "no native body for module 'elsewhere'"]
    assert result["create spec"] == "None"
    assert result["exec fresh module"] == "None"
    assert result["fresh class"] == "spark.model"


# --- intermediate objects that must outlive the statement ---------------------

FRESH_FRAMES = """
import json
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as M

class Type:
    def __init__(self, name):
        self.name = name
    def typeName(self):
        return self.name

class Field:
    def __init__(self, name, type_name):
        self.name, self.dataType = name, Type(type_name)

class Frame(DuckFrame):
    # only the attribute the member reads; a new schema list at each read
    @property
    def schema(self):
        return [Field("a", "string"), Field("b", "long")]

class D(M):
    # made afresh at each read: the member's only reference to it
    @property
    def _all_data(self):
        return Frame()

d = D.__new__(D)
print(json.dumps([d.is_numerical("b"), d.is_numerical("a"), d.is_numerical("nope")]))
"""


def test_a_frame_made_afresh_at_each_read_lives_through_the_member():
    result, _ = run_python(DUCK_FRAME + FRESH_FRAMES)
    assert result == [True, False, None]


# --- a native function whose last owner lets go of it while it runs -----------

FREED_WHILE_RUNNING = {
    # a partial's __setstate__ drops the function the partial is calling
    "partial": """
import functools, gc, spark._testing as t
def body(x):
    p.__setstate__((print, (), {}, None))
    gc.collect()
    churn()
    raise ValueError("boom")
p = functools.partial(t.define("g", "(x)", body=body))
run(lambda: p(1))
""",
    # property.__init__ again replaces the getter that is running
    "property getter": """
import spark._testing as t
class C:
    pass
def body(self):
    C.__dict__["p"].__init__(None)
    churn()
    raise ValueError("boom")
C.p = property(t.define("g", "(self)", body=body))
run(lambda: C().p)
""",
    # a public member: the column name's replace() drops it before it reads
    # its module's globals and raises
    "public member": """
import functools, sys, spark, spark.utils
f = spark.utils.computeNumericHistogram2
for m in [m for n, m in sys.modules.items() if n.startswith("spark") and m]:
    for k, v in list(vars(m).items()):
        if v is f:
            delattr(m, k)
p = functools.partial(f)
del f
class Col(str):
    def replace(self, *a):
        p.__setstate__((print, (), {}, None))
        churn()
        return str.replace(self, *a)
class DF(DuckFrame):
    # the column's type is read first, then the session
    def select(self, *columns):
        raise ValueError("boom")
    @property
    def sparkSession(self):
        raise ValueError("boom")
run(lambda: p(DF(), Col("x"), 1.0, 0.0, 2))
""",
}

FREED_PRELUDE = """
import json, traceback
def churn():
    # reuses the memory of what was just freed
    return [bytearray(200) for _ in range(1000)]
def run(thunk):
    try:
        thunk()
    except ValueError as e:
        names = [entry.name for entry in traceback.extract_tb(e.__traceback__)]
        print(json.dumps([str(e), names]))
"""


@pytest.mark.parametrize("case, member", [("partial", "g"), ("property getter", "g"),
                                          ("public member", "computeNumericHistogram2")])
def test_a_function_freed_by_its_own_call_finishes_it(case, member):
    message, names = run_python(DUCK_FRAME + FREED_PRELUDE + FREED_WHILE_RUNNING[case])[0]
    assert message == "boom"
    assert member in names  # its traceback entry, made after its last owner let go


# --- a key's __eq__ that frees what a lookup holds ------------------------------

LOOKUPS = {
    # frees the builtins dict that is being searched for `int`
    "builtins": """
import json, spark._testing as t
keep = []
class S(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        ns.pop("__builtins__", None)
        keep.extend({"int": "WRONG"} for _ in range(100))
        return str.__eq__(self, other)
ns = {"__builtins__": {S("int"): int}}
print(json.dumps(repr(t.define("f", "(a: int)", ns).__annotations__)))
""",
    # frees the module name, read before the builtins are looked up
    "module name": """
import json, spark._testing as t
keep = []
class K(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        if ns.pop("__name__", None) is not None:
            keep.extend("".join(["WRO", "NG%d" % i]) for i in range(200))
        return str.__eq__(self, other)
ns = {"__name__": "".join(["my", "mod"]), K("__builtins__"): __builtins__.__dict__}
print(json.dumps(repr(t.define("f", "(a)", ns).__module__)))
""",
}


@pytest.mark.parametrize("case, expected", [("builtins", "{'a': <class 'int'>}"), ("module name", "'mymod'")])
def test_a_lookup_owns_what_it_searches(case, expected):
    assert run_python(LOOKUPS[case])[0] == expected


def test_a_finder_that_rebinds_meta_path_while_the_package_looks_for_its_own():
    result, _ = run_python("""
        import json, sys
        class Hostile:
            def find_spec(self, *args):
                return None
            def __eq__(self, other):
                if type(other).__name__ == "NativeModuleFinder":
                    sys.meta_path = list(sys.meta_path)  # frees the list being searched
                    [[] for _ in range(1000)]
                return NotImplemented
            __hash__ = object.__hash__
        sys.meta_path.insert(0, Hostile())
        import spark.utils
        print(json.dumps([type(f).__name__ for f in sys.meta_path[:2]]))
    """)
    # inserted into the list that sys.meta_path is once the search is over
    assert result == ["NativeModuleFinder", "Hostile"]


def test_the_model_label_reads_the_class_name_before_uuid1_runs():
    # uuid1 moves the instance to another class, whose own class was the last owner
    # of the first: freed by the collector while __init__ runs
    result, _ = run_python(DUCK_FRAME + textwrap.dedent("""
        import gc, json, uuid, spark.model as m
        class Other(m.SparkPrecalculatedModel):
            NAME = "other"
        class Features(DuckFrame):
            def persist(self):
                return self
        def make():
            class Tmp(m.SparkPrecalculatedModel):
                NAME = "tmp"
            return object.__new__(Tmp)
        model = make()
        real = uuid.uuid1
        def moving(*args):
            model.__class__ = Other
            gc.collect()
            [type("X%d" % i, (), {"NAME": "WRONG"}) for i in range(200)]
            return real()
        uuid.uuid1 = moving
        model.__init__(Features(), "p")
        print(json.dumps(model.model_label))
    """))
    # type(self).NAME + "_" + str(uuid.uuid1()), left to right
    name, _, text = result.partition("_")
    assert name == "tmp" and len(text) == 36
