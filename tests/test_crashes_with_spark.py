"""What took the interpreter down in programs on a real Spark session now ends as
it does in pure Python: daemon threads inside the package's calls while the
interpreter exits, data types that nest deeply or hold themselves. Each case runs
in a fresh interpreter with its own local session, so that a crash (a signal)
fails the test."""

import json
import os
import subprocess
import sys
import textwrap


def run_python(code):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=600, env={**os.environ, "PYTHONWARNINGS": ""})
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


SESSION = """
import json, os, sys, threading, time, types
from pyspark.sql import SparkSession, functions as F
session = (SparkSession.builder.master("local[4]").config("spark.ui.enabled", "false")
           .config("spark.ui.showConsoleProgress", "false").config("spark.sql.shuffle.partitions", "2")
           .getOrCreate())
session.sparkContext.setLogLevel("OFF")
"""

# Each thread waits in one of the package's calls for a job of its own (each row
# sleeps in the JVM for as long as a system property says) when the main thread
# ends; while the interpreter finalizes, a module's object waits for the threads
# to end (each when its job answers and it asks for the GIL back, which CPython
# ends with pthread_exit), then reports. No job runs Python: the accumulator of a
# Python worker's task waits for the driver's Python, and every job with it (the
# dataset gets all three parts, so that none is made from a Python list). The KS
# test is left to the Spark-free cases: its numbers come through pyarrow, whose
# own C++ frames abort a thread ended there (as toPandas() does without this
# package), and its other values through frames made from Python lists.
DAEMONS_AT_EXIT = SESSION + """
import spark.utils as utils
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

system = session._jvm.java.lang.System
system.setProperty("test.sleep", "1000")
pause = "reflect('java.lang.Thread', 'sleep', cast(reflect('java.lang.Integer', 'getInteger', 'test.sleep', 0) as bigint))"
frame = session.range(4, numPartitions=2).selectExpr("id + 0 * length(%s) as v" % pause, "id % 2 as t")
dataset = Dataset(training_data=frame, validation_data=frame.limit(0), testing_data=frame.limit(0),
                  feature_names=["v"], continuous_features=["v"], target_name="t")
CALLS = {
    "hash_df": lambda: utils.hash_df(frame),
    "guess_cont_cat_col": lambda: utils.guess_cont_cat_col(frame),
    "generate_data_profile": lambda: dataset.generate_data_profile(),
    "histogram": lambda: dataset.histogram("v"),
}
tasks = []

def call(name):
    tasks.append("/proc/self/task/%d" % threading.get_native_id())
    session.sparkContext.setJobGroup(name, name)
    CALLS[name]()

for name in CALLS:
    threading.Thread(target=call, args=(name,), daemon=True).start()
tracker = session.sparkContext.statusTracker()

def waiting(group):
    return any(str(tracker.getJobInfo(j).status) == "RUNNING" for j in tracker.getJobIdsForGroup(group))

deadline = time.monotonic() + 300
while not all(waiting(name) for name in CALLS):
    if time.monotonic() > deadline:
        raise SystemExit("the calls never waited for their jobs together")
    time.sleep(0.02)
system.clearProperty("test.sleep")  # the jobs now end soon

class Finalizing:
    def __del__(self, os=os, time=time, tasks=list(tasks)):
        alive = sum(os.path.exists(t) for t in tasks)
        deadline = time.monotonic() + 300
        while any(os.path.exists(t) for t in tasks) and time.monotonic() < deadline:
            time.sleep(0.02)
        ended = not any(os.path.exists(t) for t in tasks)
        os.write(1, b"[%d, %s]\\n" % (alive, b"true" if ended else b"false"))

probe = types.ModuleType("probe")
probe.value = Finalizing()
sys.modules["probe"] = probe
del probe
"""


def test_daemon_threads_inside_the_package_calls_end_with_the_interpreter():
    alive, ended = run_python(DAEMONS_AT_EXIT)
    assert alive == 4 and ended


# The profile walks a column's data type; a type made in Python may hold itself or
# nest deeper than any stack. The walk ends in RecursionError, which the profile
# answers as for any type it cannot build its aggregate for: by its steps, here
# over the frame's own string column, so the figures are those of the plain frame.
TYPE_WALKS = SESSION + """
from pyspark.sql.types import ArrayType, StringType, StructField, StructType
from mirel.dataprofile import FeatureType
from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

frame = session.createDataFrame([("u", 1), ("v", 0), ("u", 1), (None, 0)], "s string, t long")
dataset = Dataset(training_data=frame, feature_names=["s"], categorical_features=["s"], target_name="t")
levels = [0]

class Array(ArrayType):
    def needConversion(self):  # PySpark's own walk, when the schema is made
        return False
    def typeName(self):
        levels[0] += 1
        return "array"

class Struct(StructType):
    def typeName(self):
        levels[0] += 1
        return "struct"

def made_types():
    loop = Array(StringType())
    loop.elementType = loop
    itself = Struct()
    itself.add("self", itself)
    deep = StringType()
    for _ in range(10_000):
        deep = Array(deep)
    return {"an array of itself": loop, "a struct that holds itself": itself, "nested 10 000 deep": deep}

class Typed(type(frame)):
    # the frame's rows, its column `s` of a type made in Python
    def __init__(self, df, data_type):
        super().__init__(df._jdf, df.sparkSession)
        self.data_type = data_type
    @property
    def schema(self):
        return StructType([StructField("s", self.data_type), StructField("t", StringType())])

def figures(df):
    p = dataset.get_feature_profile("s", df, FeatureType.Categorical)
    return [p.feature, p.distinct_values, p.missing_values, p.missing_values_percentage]

def outcome(df):
    levels[0] = 0
    try:
        return [figures(df), levels[0]]
    except Exception as e:
        return [type(e).__name__, levels[0]]

result = {"plain": figures(frame)}
for kib in [0, 256, 512, 1024, 2048]:
    for name, data_type in made_types().items():
        key = "%s, %s" % (name, "main thread" if kib == 0 else "%d KiB thread" % kib)
        if kib == 0:
            result[key] = outcome(Typed(frame, data_type))
            continue
        threading.stack_size(kib << 10)
        out = []
        thread = threading.Thread(target=lambda: out.append(outcome(Typed(frame, data_type))))
        thread.start()
        thread.join()
        result[key] = out[0]
print(json.dumps(result))
"""


def test_a_data_type_that_nests_without_end_is_profiled_by_the_steps():
    result = run_python(TYPE_WALKS)
    plain = result.pop("plain")
    assert plain == ["s", 2, 1, 0.25]
    assert len(result) == 15
    for case, (figures, levels) in result.items():
        assert figures == plain, case
        assert 100 < levels < 10_000, case  # the walk went deep and was stopped
