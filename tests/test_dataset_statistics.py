"""The statistics of a BaseSparkDatasetMixin: segment data and filtered counts,
feature and data profiles, the histogram and the summary statistics, each checked
against an independent computation on the rows the test put in."""

import math
from datetime import date, datetime, time
from decimal import Decimal

import pyspark.sql.functions as F
import pytest
from py4j.protocol import Py4JJavaError
from pyspark.errors import PySparkException

from mirel.dataprofile import DataProfile, FeatureDataProfile, FeatureType
from mirel.datasets import DataBackend, DatasetSegment

from spark.datasets.base_spark_dataset import BaseSparkDatasetMixin as Dataset

ALL, TRAINING, VALIDATION, TESTING = (DatasetSegment.ALL, DatasetSegment.TRAINING, DatasetSegment.VALIDATION,
                                      DatasetSegment.TESTING)

# a: long with a null; x: double with NaN and a null; s: string with a null;
# k: encoded int with gaps; c: constant; t: the target
SCHEMA = "a long, x double, s string, k int, c double, t long"
COLUMNS = ["a", "x", "s", "k", "c", "t"]
NAN = float("nan")
TRAIN = [(1, 0.5, "u", 0, 2.0, 1), (2, NAN, "v", 10, 2.0, 0), (None, 1.5, "u", 1, 2.0, 0)]
VAL = [(4, None, None, 0, 2.0, 1), (5, -2.5, "w", 10, 2.0, 1)]
TEST = [(6, 3.0, "u", 1, 2.0, 0)]
PARTS = {ALL: TRAIN + VAL + TEST, TRAINING: TRAIN, VALIDATION: VAL, TESTING: TEST}


@pytest.fixture(scope="module")
def frames(spark):
    return [spark.createDataFrame(rows, SCHEMA) for rows in (TRAIN, VAL, TEST)]


def make_dataset(parts, **changes):
    args = dict(training_data=parts[0], validation_data=parts[1], testing_data=parts[2],
                feature_names=COLUMNS[:-1], categorical_features=["s", "k"], continuous_features=["a", "x", "c"])
    args.update(changes)
    return Dataset(**args)


@pytest.fixture(scope="module")
def ds(frames):
    return make_dataset(frames)


def column(segment, name, keep=lambda row: True):
    i = COLUMNS.index(name)
    return [row[i] for row in PARTS[segment] if keep(row)]


def values(df):
    assert len(df.columns) == 1
    return [r[0] for r in df.collect()]


def norm(v):
    """A sort key under which None and NaN are values like any other."""
    if v is None:
        return (0, 0)
    if isinstance(v, float) and math.isnan(v):
        return (1, 0)
    return (2, v)


def condition(error):
    """The error class of a PySpark error (getErrorClass before PySpark 4)."""
    return getattr(error, "getCondition", error.getErrorClass)()


def same_values(got, expected):
    return sorted(map(norm, got)) == sorted(map(norm, expected))


# --- segment data and filtered counts ------------------------------------------------

SEGMENTS = [(ALL, ALL), (TRAINING, TRAINING), (VALIDATION, VALIDATION), (TESTING, TESTING), (None, ALL)]


@pytest.mark.parametrize("segment, part", SEGMENTS, ids=lambda s: str(s))
@pytest.mark.parametrize("name, mask, keep", [
    ("s", "", lambda r: True),
    ("a", "k > 0", lambda r: r[3] > 0),
    ("t", "", lambda r: True),
    ("t", "a >= 2", lambda r: r[0] is not None and r[0] >= 2),
])
def test_segment_data(ds, ansi, segment, part, name, mask, keep):
    got = ds.get_segment_data(name=name, dataset_segment=segment, mask=mask)
    assert got.columns == [name]
    assert same_values(values(got), column(part, name, keep))


def test_segment_data_reads_the_accessors(ds):
    ds_type = type(ds)
    calls = []

    class Probe(ds_type):
        def feature_validation(self, name, mask=""):
            calls.append(("feature_validation", name, mask))
            return super().feature_validation(name, mask)

        @property
        def target_testing(self):
            calls.append(("target_testing",))
            return super().target_testing

    probe = object.__new__(Probe)
    probe.__dict__.update(ds.__dict__)
    probe.get_segment_data("a", VALIDATION, "k > 0")
    probe.get_segment_data(name="t", dataset_segment=TESTING)
    assert calls == [("feature_validation", "a", "k > 0"), ("target_testing",)]


def test_segment_data_mask_errors(ds):
    # the whole-dataset accessor turns a bad mask into its ValueError, the target keeps Spark's error
    with pytest.raises(ValueError, match='^Problem with mask "a >>> 1" for feature "s"$'):
        ds.get_segment_data("s", ALL, "a >>> 1")
    with pytest.raises(PySparkException):
        ds.get_segment_data("t", ALL, "a >>> 1")
    with pytest.raises(PySparkException):
        ds.get_segment_data("s", TRAINING, "a >>> 1")


def test_segment_data_is_memoised(frames, jobs):
    ds = make_dataset(frames)
    info = Dataset.get_segment_data.cache_info
    first, n = jobs(lambda: ds.get_segment_data("a", TRAINING, "k > 0"))
    assert n == 0  # builds the frame only
    assert ds.get_segment_data("a", TRAINING, "k > 0") is first
    by_keyword = ds.get_segment_data(name="a", dataset_segment=TRAINING, mask="k > 0")
    assert by_keyword is not first and values(by_keyword) == values(first)
    left_out = ds.get_segment_data("a")
    assert left_out is not ds.get_segment_data("a", ALL) and ds.get_segment_data("a") is left_out
    before = info()
    with pytest.raises(ValueError):
        ds.get_segment_data("a", ALL, "nope(")
    with pytest.raises(ValueError):
        ds.get_segment_data("a", ALL, "nope(")
    assert info().misses - before.misses == 2 and info().currsize == before.currsize


@pytest.mark.parametrize("segment, part", SEGMENTS, ids=lambda s: str(s))
@pytest.mark.parametrize("condition, keep", [
    ("", lambda r: True),
    ("x > 0", lambda r: r[1] is not None and (math.isnan(r[1]) or r[1] > 0)),  # NaN is Spark's largest
    ("s is null or a is null", lambda r: r[2] is None or r[0] is None),
])
def test_filter_count(frames, ansi, jobs, segment, part, condition, keep):
    ds = make_dataset(frames)
    n, ran = jobs(lambda: ds.filter_count(condition, segment))
    assert type(n) is int and n == sum(1 for r in PARTS[part] if keep(r))
    assert ran >= 1
    assert jobs(lambda: ds.filter_count(condition, segment)) == (n, 0)


def test_filter_count_refusals(ds):
    with pytest.raises(PySparkException):
        ds.filter_count("a >>> 1")
    with pytest.raises(TypeError, match="unhashable"):
        ds.filter_count(["a > 1"])


# --- feature and data profiles ----------------------------------------------------------

# i: id; d: DATE; ts: TIMESTAMP; n: double, all null; z: continuous, signed zeros beside NaN
PROFILE_SCHEMA = "i string, a long, x double, s string, k int, c double, d date, ts timestamp, n double, z double, t long, p long"
PROFILE_COLUMNS = [f.split()[0] for f in PROFILE_SCHEMA.split(", ")]
D1, D2 = date(2024, 1, 1), date(2024, 3, 9)
T1, T2 = datetime(2023, 5, 6, 7, 8, 9), datetime(2024, 2, 3, 4, 5, 6)
PROFILE_TRAIN = [("r1", 1, 0.5, "u", 0, 2.0, D1, T1, None, 0.0, 1, 1),
                 ("r2", 2, NAN, "v", 10, 2.0, None, T2, None, -0.0, 0, 0),
                 ("r3", None, 1.5, "u", 1, 2.0, D2, None, None, NAN, 0, 1)]
PROFILE_VAL = [("r4", 4, None, None, 0, 2.0, D1, T1, None, 1.0, 1, 1)]
PROFILE_FEATURES = dict(feature_names=[c for c in PROFILE_COLUMNS if c != "t"], id_features=["i"],
                        categorical_features=["s", "k", "p"],
                        continuous_features=["a", "x", "c", "n", "z"], date_features=["d", "ts"])


def missing(v):
    return v is None or (isinstance(v, float) and math.isnan(v))


def seconds(v):
    return (v if isinstance(v, datetime) else datetime.combine(v, time())).timestamp()


def expected_profile(rows, name, kind, samples):
    """The record's values from the rows: Spark's order puts NaN above every number."""
    vals = [r[PROFILE_COLUMNS.index(name)] for r in rows]
    present = [v for v in vals if not missing(v)]
    lowest = highest = NAN
    if kind in (FeatureType.Continuous, FeatureType.Date):
        non_null = sorted((v for v in vals if v is not None), key=lambda v: (isinstance(v, float) and math.isnan(v), v))
        lowest, highest = (non_null[0], non_null[-1]) if non_null else (None, None)
        if kind is FeatureType.Date:
            lowest, highest = (seconds(lowest), seconds(highest)) if non_null else (NAN, NAN)
    distinct = samples if kind is FeatureType.Continuous else len(set(present))
    n_missing = len(vals) - len(present)
    return (name, None, kind, lowest, highest, distinct, n_missing, n_missing / samples)


def record(p):
    assert type(p) is FeatureDataProfile
    return (p.feature, p.condition, p.type, p.minimum, p.maximum, p.distinct_values, p.missing_values,
            p.missing_values_percentage)


def same(got, expected):
    """Equal, NaN equal to NaN and of the same type."""
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if isinstance(e, float) and math.isnan(e):
            assert isinstance(g, float) and math.isnan(g), (got, expected)
        else:
            assert g == e and type(g) is type(e), (got, expected)


def profile_kinds(ds):
    kinds = {n: FeatureType.Categorical for n in ("s", "k", "t", "p")}
    kinds.update({n: FeatureType.Continuous for n in ("a", "x", "c", "n", "z")})
    kinds.update(i=FeatureType.ID, d=FeatureType.Date, ts=FeatureType.Date)
    return kinds


@pytest.fixture(scope="module")
def profile_frames(spark):
    return [spark.createDataFrame(rows, PROFILE_SCHEMA) for rows in (PROFILE_TRAIN, PROFILE_VAL, [])]


def profile_dataset(frames, **changes):
    args = dict(training_data=frames[0], validation_data=frames[1], testing_data=frames[2], prediction_name="p",
                target_name="t",
                name="profiled", **PROFILE_FEATURES)
    args.update(changes)
    return Dataset(**args)


class StepByStep(Dataset):
    """Takes the profiles one by one through its own get_feature_profile."""

    calls = []

    def get_feature_profile(self, feature, feature_vals, atype):
        self.calls.append((feature, feature_vals.columns, atype))
        return super().get_feature_profile(feature, feature_vals, atype)


@pytest.mark.parametrize("cls", [Dataset, StepByStep], ids=["at-once", "one-by-one"])
def test_data_profile(profile_frames, ansi, cls):
    ds = profile_dataset(profile_frames)
    ds.__class__ = cls
    ds._overall_checksum = "00000000000000ff"
    StepByStep.calls = []
    profile = ds.generate_data_profile()
    assert type(profile) is DataProfile
    assert (profile.name, profile.hash) == ("profiled", "00000000000000ff")
    rows = PROFILE_TRAIN + PROFILE_VAL
    names = ["i", "a", "x", "s", "k", "c", "d", "ts", "n", "z", "t", "p"]
    assert [p.feature for p in profile.feature_profiles] == names
    kinds = profile_kinds(ds)
    for p in profile.feature_profiles:
        same(record(p), expected_profile(rows, p.feature, kinds[p.feature], len(rows)))
    if cls is StepByStep:
        assert StepByStep.calls == [(n, [n], kinds[n]) for n in names]


def test_profile_kinds_of_target_and_prediction(profile_frames):
    ds = profile_dataset(profile_frames, prediction_name=None, target_categorical=False)
    profile = ds.generate_data_profile()
    assert [(p.feature, p.type) for p in profile.feature_profiles][-2:] == [("p", FeatureType.Categorical),
                                                                            ("t", FeatureType.Continuous)]
    ds = profile_dataset(profile_frames, target_categorical=True, predictions_categorical=False)
    assert [(p.feature, p.type) for p in ds.generate_data_profile().feature_profiles][-2:] == [
        ("t", FeatureType.Categorical), ("p", FeatureType.Continuous)]


def test_unlisted_feature_is_a_date_and_a_string_date_fails(spark):
    df = spark.createDataFrame([("2024-01-01", 1, 0)], "w string, a long, t long")
    ds = Dataset(training_data=df, feature_names=["w", "a"], continuous_features=["a"], date_features=["w"])
    ds._date_features = []  # in no list at all: profiled as a date
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        with pytest.raises(AttributeError, match="'str' object has no attribute 'timestamp'"):
            ds.generate_data_profile()


@pytest.mark.parametrize("group_by", ["", [], "s", 0])
def test_group_by_is_refused_before_any_work(ds, jobs, group_by):
    with pytest.raises(NotImplementedError, match="^Group By not implemented for Spark$"):
        jobs(lambda: ds.generate_data_profile(group_by))
    assert jobs(lambda: pytest.raises(NotImplementedError, ds.generate_data_profile, group_by=group_by))[1] == 0


def test_empty_dataset_divides_by_zero(spark):
    df = spark.createDataFrame([], "a long, d date, t long")
    ds = Dataset(training_data=df, feature_names=["a", "d"], continuous_features=["a"], date_features=["d"])
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        with pytest.raises(ZeroDivisionError):
            ds.generate_data_profile()


def test_data_profile_runs_a_fixed_number_of_jobs(spark, jobs):
    def dataset(width):
        names = [f"f{j}" for j in range(width)]
        df = spark.range(50).selectExpr(*[f"cast(id % {j + 2} as double) as f{j}" for j in range(width)],
                                        "cast(id % 3 as string) as s", "id % 2 as t")
        half = width // 2
        return Dataset(training_data=df, feature_names=names + ["s"], categorical_features=names[:half] + ["s"],
                       continuous_features=names[half:])

    narrow, wide = dataset(2), dataset(24)
    _, narrow_jobs = jobs(narrow.generate_data_profile)
    profile, wide_jobs = jobs(wide.generate_data_profile)
    # two aggregates whatever the width (the figures, then the sets of the columns with few
    # values) and the union's fill on first use
    assert narrow_jobs == wide_jobs <= 5
    assert [p.distinct_values for p in profile.feature_profiles][:3] == [2, 3, 4]
    # the union's row count of the profile's job is the memoised sample count now
    assert jobs(lambda: wide.number_of_samples) == (50, 0)
    assert jobs(lambda: dataset(3).number_of_samples)[1] > 0  # another dataset counts its own rows


# 25 000 rows: more present values than a set of few values may hold (20 000); each
# column with its kind and the pandas value that stands for one of its rows
WIDE_ROWS = 25000
WIDE_PROFILE = [
    ("big", FeatureType.ID, "id"),                                                     # all distinct
    ("ref", FeatureType.ID, "case when id % 97 = 0 then null else concat('r', id) end"),
    ("mid", FeatureType.Categorical, "id % 15000"),                                    # under the set limit
    ("const", FeatureType.Categorical, "7"),
    ("none", FeatureType.Categorical, "cast(null as int)"),
    ("one", FeatureType.Categorical, "case when id = 5 then 'x' end"),
    ("zeros", FeatureType.Categorical,
     "case id % 3 when 0 then 0.0D when 1 then -0.0D else double('NaN') end"),        # one value
    ("fzeros", FeatureType.Categorical, "float(if(id % 2 = 0, id * 0.0D, -(id * 0.0D)))"),
    ("many_zeros", FeatureType.Categorical,                                            # 20 000 present
     "case id % 5 when 0 then -0.0D when 1 then double('NaN') when 2 then 0.0D else double(id) end"),
    ("big_zeros", FeatureType.Categorical, "case id when 0 then -0.0D when 1 then 0.0D else double(id) end"),
    ("dbl", FeatureType.Categorical,
     "case when id % 7 = 0 then null when id % 7 = 1 then double('NaN') else (id % 100) / 4.0D end"),
    ("dec", FeatureType.Categorical, "case when id % 9 = 0 then null else cast(id % 50 / 8 as decimal(8, 3)) end"),
    ("flag", FeatureType.Categorical, "case when id % 4 = 0 then null else id % 2 = 0 end"),
    ("day", FeatureType.Date, "case when id % 6 = 0 then null else date_add(date'2024-01-01', int(id % 40)) end"),
    ("at", FeatureType.Date, "timestamp'2024-02-03 04:05:06' + make_interval(0, 0, 0, 0, 0, 0, id % 30000)"),
    ("arr", FeatureType.Categorical, "case when id % 5 = 0 then null else array(id % 3, id % 2) end"),
    ("pair", FeatureType.Categorical, "case when id % 8 = 0 then null else named_struct('a', id % 4, 'b', if(id % 3 = 0, id * 0.0D, -(id * 0.0D))) end"),
    ("x", FeatureType.Continuous, "case when id % 10 = 0 then null else id / 3.0D end"),
    ("t", FeatureType.Categorical, "id % 2"),
]


@pytest.fixture(scope="module")
def wide_profile_frame(spark):
    df = spark.range(WIDE_ROWS).selectExpr(*[f"{expr} as {name}" for name, _, expr in WIDE_PROFILE]).cache()
    # Spark takes 0.0 and -0.0 in expressions for the same value (a choice between them folds
    # into one): the signed zeros come from data, and each zeros column holds both
    signs = df.selectExpr(*[f"count_if(string({c}) = '{z}') as `{c}{z}`"
                            for c in ("zeros", "fzeros", "many_zeros", "big_zeros", "pair.b") for z in ("0.0", "-0.0")])
    assert all(signs.first()), signs.first()
    yield df
    df.unpersist()


def pandas_profile(pdf, name, kind, samples):
    """The figures of a feature profile from pandas: the distinct values and the missing
    rows as dropna() sees them, the extremes of the values left."""
    values = pdf[name].dropna()
    if name == "arr":
        values = values.map(tuple)
    n_missing = int(pdf[name].isna().sum())
    lowest = highest = NAN
    if kind is FeatureType.Date:
        lowest, highest = (seconds(v) for v in (min(values), max(values)))
    elif kind is FeatureType.Continuous:
        lowest, highest = float(values.min()), float(values.max())
    distinct = samples if kind is FeatureType.Continuous else int(values.nunique())
    return (name, None, kind, lowest, highest, distinct, n_missing, n_missing / samples)


@pytest.mark.parametrize("cls", [Dataset, StepByStep], ids=["at-once", "one-by-one"])
def test_wide_data_profile_matches_pandas(wide_profile_frame, ansi, cls):
    pdf = wide_profile_frame.toPandas()
    pdf["at"] = [v.to_pydatetime() for v in pdf["at"]]  # local times, as Spark gives them
    pdf["day"] = pdf["day"].astype(object)
    pdf["pair"] = [r[0] for r in wide_profile_frame.select("pair").toLocalIterator()]  # rows: tuples
    kinds = {name: kind for name, kind, _ in WIDE_PROFILE}
    features = [name for name, _, _ in WIDE_PROFILE if name != "t"]
    ds = Dataset(training_data=wide_profile_frame, feature_names=features, target_name="t",
                 id_features=[n for n in features if kinds[n] is FeatureType.ID],
                 categorical_features=[n for n in features if kinds[n] is FeatureType.Categorical],
                 continuous_features=[n for n in features if kinds[n] is FeatureType.Continuous],
                 date_features=[n for n in features if kinds[n] is FeatureType.Date])
    ds.__class__ = cls
    profile = ds.generate_data_profile()
    assert [p.feature for p in profile.feature_profiles] == [name for name, _, _ in WIDE_PROFILE]
    for p in profile.feature_profiles:
        same(record(p), pandas_profile(pdf, p.feature, kinds[p.feature], WIDE_ROWS))
    distinct = {p.feature: p.distinct_values for p in profile.feature_profiles}
    assert [distinct[n] for n in ("big", "mid", "zeros", "many_zeros", "big_zeros", "pair", "none", "one")] == [
        WIDE_ROWS, 15000, 1, 10001, WIDE_ROWS - 1, 4, 0, 1]


def test_data_profile_uses_the_memoised_sample_count(profile_frames):
    ds = profile_dataset(profile_frames)
    assert ds.number_of_samples == 4
    ds._all_data = ds._all_data.limit(2)  # the memo keeps 4
    profile = ds.generate_data_profile()
    a = profile.feature_profiles[1]
    assert (a.feature, a.distinct_values, a.missing_values, a.missing_values_percentage) == ("a", 4, 0, 0.0)
    x = profile.feature_profiles[2]
    assert (x.feature, x.missing_values, x.missing_values_percentage) == ("x", 1, 0.25)


def test_feature_profile_of_a_given_frame(profile_frames, ansi):
    ds = profile_dataset(profile_frames)
    # a smaller frame: the missing share is still taken over the dataset's samples
    part = ds._training_data.select("x")
    same(record(ds.get_feature_profile("x", part, FeatureType.Categorical)),
         ("x", None, FeatureType.Categorical, NAN, NAN, 2, 1, 0.25))
    same(record(ds.get_feature_profile("x", part, FeatureType.Continuous)),
         ("x", None, FeatureType.Continuous, 0.5, NAN, 4, 1, 0.25))
    # several columns: missing and distinct rows over whole rows
    rows = ds._all_data.select("s", "k", "z")
    same(record(ds.get_feature_profile("k", rows, FeatureType.ID)), ("k", None, FeatureType.ID, NAN, NAN, 2, 2, 0.5))
    assert (rows.dropna().drop_duplicates().count(), rows.count() - rows.dropna().count()) == (2, 2)
    same(record(ds.get_feature_profile("d", ds.feature("d"), FeatureType.Date)),
         ("d", None, FeatureType.Date, seconds(D1), seconds(D2), 2, 1, 0.25))
    all_null = ds._all_data.filter("d is null").select("d")
    same(record(ds.get_feature_profile("d", all_null, FeatureType.Date)),
         ("d", None, FeatureType.Date, NAN, NAN, 0, 1, 0.25))


def test_feature_profile_errors_are_those_of_its_steps(profile_frames, spark):
    ds = profile_dataset(profile_frames)
    maps = spark.createDataFrame([({"a": 1},)], "m map<string, int>")
    with pytest.raises(PySparkException) as step:
        maps.dropna().drop_duplicates().count()
    with pytest.raises(PySparkException) as err:
        ds.get_feature_profile("m", maps, FeatureType.Categorical)
    assert type(err.value) is type(step.value)
    assert condition(err.value) == condition(step.value)
    with pytest.raises(PySparkException):
        ds.get_feature_profile("nope", ds.feature("a"), FeatureType.Continuous)
    mapped = Dataset(training_data=maps.selectExpr("m", "1 as t"), feature_names=["m"], categorical_features=["m"])
    with pytest.raises(PySparkException) as err:
        mapped.generate_data_profile()
    assert condition(err.value) == condition(step.value)
    # a variant column (Spark 4): the steps refuse it where an aggregate would fail only when run
    if not hasattr(F, "parse_json"):
        return
    variants = spark.createDataFrame([('{"a": 1}', 0), (None, 1)], "j string, t long").select(
        F.parse_json("j").alias("v"), "t")
    with pytest.raises(PySparkException) as step:
        variants.select("v").dropna().drop_duplicates().count()
    held = Dataset(training_data=variants, feature_names=["v"], categorical_features=["v"])
    for call in (lambda: held.get_feature_profile("v", held.feature("v"), FeatureType.Categorical),
                 held.generate_data_profile):
        with pytest.raises(PySparkException) as err:
            call()
        assert type(err.value) is type(step.value) and condition(err.value) == condition(step.value)


def steps_profile(ds, name, frame, kind):
    """The profile's figures taken one Spark job at a time, as the steps define them."""
    samples = ds.number_of_samples
    lowest = highest = NAN
    distinct = samples if kind == FeatureType.Continuous else frame.dropna().drop_duplicates().count()
    if kind == FeatureType.Continuous:
        row = frame.select(F.min(name), F.max(name)).first()
        if row is not None:
            lowest, highest = row
    n_missing = frame.count() - frame.dropna().count()
    return (name, None, kind, lowest, highest, distinct, n_missing, n_missing / samples)


def test_categorical_signed_zeros_and_nan(spark, ansi):
    # -0.0 and 0.0 are one value to Spark's drop_duplicates; NaN is missing
    df = spark.createDataFrame([(0.0, 0), (-0.0, 1), (NAN, 0), (None, 1), (2.5, 0)], "f double, t long")
    ds = Dataset(training_data=df, feature_names=["f"], categorical_features=["f"])
    expected = ("f", None, FeatureType.Categorical, NAN, NAN, 2, 2, 0.4)
    same(steps_profile(ds, "f", ds.feature("f"), FeatureType.Categorical), expected)
    same(record(ds.get_feature_profile("f", ds.feature("f"), FeatureType.Categorical)), expected)
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        same(record(ds.generate_data_profile().feature_profiles[0]), expected)


class FilteredFeature(Dataset):
    def feature(self, name, mask=""):
        return super().feature(name, mask).limit(2)


class FilteredTarget(Dataset):
    @property
    def target(self):
        return self._all_data.select(self._target_name).filter("t = 1")


@pytest.mark.parametrize("cls", [FilteredFeature, FilteredTarget])
def test_data_profile_reads_overridden_frames(profile_frames, cls):
    ds = profile_dataset(profile_frames)
    ds.__class__ = cls
    kinds = profile_kinds(ds)
    frames = {n: ds.feature(n) for n in ds.all_feature_names}
    frames.update(t=ds.target, p=ds.prediction)
    profile = ds.generate_data_profile()
    assert [p.feature for p in profile.feature_profiles] == list(frames)
    for p in profile.feature_profiles:
        if kinds[p.feature] in (FeatureType.Categorical, FeatureType.Continuous):
            same(record(p), steps_profile(ds, p.feature, frames[p.feature], kinds[p.feature]))
    t = profile.feature_profiles[-2]
    assert (t.feature, t.distinct_values) == ("t", 1 if cls is FilteredTarget else 2)


def test_dotted_name_beside_a_struct_is_profiled_as_its_own_column(spark):
    # `a.b` is a column of its own, not the struct's field that the path a.b reaches
    df = spark.createDataFrame([((1.5,), "x", 0), ((NAN,), "y", 1), ((None,), "y", 0)],
                               "a struct<b: double>, `a.b` string, t long")
    ds = Dataset(training_data=df, feature_names=["a", "a.b"], categorical_features=["a", "a.b"])
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        a, ab, _ = ds.generate_data_profile().feature_profiles
        same(record(a), ("a", None, FeatureType.Categorical, NAN, NAN, 3, 0, 0.0))
        same(record(ab), ("a.b", None, FeatureType.Categorical, NAN, NAN, 2, 0, 0.0))
    ds = Dataset(training_data=df, feature_names=["a", "a.b"], categorical_features=["a"],
                 continuous_features=["a.b"])
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        _, ab, _ = ds.generate_data_profile().feature_profiles
        same(record(ab), ("a.b", None, FeatureType.Continuous, "x", "y", 3, 0, 0.0))


def test_struct_field_path_is_profiled_as_the_field(spark):
    # no column is named a.b: the name is the path to the struct's field
    df = spark.createDataFrame([((1.5,), 0), ((NAN,), 1), ((None,), 0)], "a struct<b: double>, t long")
    ds = Dataset(training_data=df, feature_names=["a.b"], categorical_features=["a.b"])
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        ab, _ = ds.generate_data_profile().feature_profiles
        same(record(ab), ("a.b", None, FeatureType.Categorical, NAN, NAN, 1, 2, 2 / 3))
    ds = Dataset(training_data=df, feature_names=["a.b"], continuous_features=["a.b"])
    for cls in (Dataset, StepByStep):
        ds.__class__ = cls
        with pytest.raises(PySparkException) as err:  # the field's frame has no column named a.b
            ds.generate_data_profile()
        assert condition(err.value).startswith("UNRESOLVED_COLUMN")


def fails_once(path):
    """A UDF that raises on its first call in any worker (the flag file marks it), then passes values on."""
    def f(x):
        import os
        if not os.path.exists(path):
            open(path, "w").close()
            raise RuntimeError("transient failure")
        return x
    return F.udf(f, "long")


def test_a_failing_profile_job_is_not_run_again(spark, tmp_path):
    from pyspark.errors import PythonException

    base = spark.range(5).select(F.col("id").alias("a"), (F.col("id") % 2).alias("t"))
    ds = Dataset(training_data=base, feature_names=["a"], categorical_features=["a"])
    frame = base.select(fails_once(str(tmp_path / "one"))("a").alias("a"))
    with pytest.raises(PythonException, match="transient failure"):
        ds.get_feature_profile("a", frame, FeatureType.Categorical)
    failing = base.select(fails_once(str(tmp_path / "all"))("a").alias("a"), "t").coalesce(1)
    ds = Dataset(training_data=failing, feature_names=["a"], categorical_features=["a"])
    with pytest.raises(PythonException, match="transient failure"):
        ds.generate_data_profile()


# --- histogram ----------------------------------------------------------------------------

def column_dataset(spark, values, ddl, name="v"):
    """A dataset whose feature `name` holds `values`, spread over three parts (one empty)."""
    rows = [(v, 0) for v in values]
    df = spark.createDataFrame(rows, f"`{name}` {ddl}, t long")
    cut = len(rows) // 2
    parts = [spark.createDataFrame(rows[:cut], df.schema), spark.createDataFrame([], df.schema),
             spark.createDataFrame(rows[cut:], df.schema)]
    return Dataset(training_data=parts[0], validation_data=parts[1], testing_data=parts[2], feature_names=[name],
                   categorical_features=[name])


def per_value(values):
    """Ascending distinct non-null values with their row counts."""
    present = sorted(v for v in values if not missing(v))
    return [str(int(v)) for v in dict.fromkeys(present)], [present.count(v) for v in dict.fromkeys(present)]


ENCODED = [
    ([0, 1, 10, 0, None], "int"),                          # gaps between the values
    ([3, -2, -2, 7, 7, 7], "long"),
    ([1.0, 2.0, 2.0, NAN, None], "double"),               # whole floats; NaN is dropped as missing
    ([Decimal("3.00"), Decimal("1.00"), Decimal("3.00")], "decimal(5,2)"),
    ([5] * 4 + [None], "short"),                          # a constant column keeps its rows
    (list(range(100)) * 2, "int"),                        # 100 distinct values still count as encoded
]


@pytest.mark.parametrize("values, ddl", ENCODED, ids=[f"{d}-{len(v)}" for v, d in ENCODED])
def test_histogram_of_an_encoded_column(spark, ansi, values, ddl):
    ds = column_dataset(spark, values, ddl)
    got = ds.histogram("v", bins=3)
    assert type(got) is list and len(got) == 2
    labels, counts = per_value(values)
    assert got == [labels, counts]
    assert all(type(c) is int for c in got[1])


def test_histogram_of_consecutive_values_is_the_bin_histogram(spark):
    from spark.utils import computeNumericHistogram

    values = [4, 5, 5, 6, 7, 7, 7, 8]
    ds = column_dataset(spark, values, "long")
    edges, counts = computeNumericHistogram(ds._all_data.select("v"), "v", 5)
    labels = [str(round(edges[0]))] + [str(round(edges[h] + (edges[h + 1] - edges[h]) / 2)) for h in range(1, 5)]
    assert ds.histogram("v") == [labels, counts] == [["4", "5", "6", "7", "8"], [1, 2, 1, 3, 1]]


def bins_of(values, bins):
    """Equal-width bins between the extremes, the maximum in the last one."""
    present = [v for v in values if not missing(v)]
    lo, hi = min(present), max(present)
    step = (hi - lo) / bins
    counts = [0] * bins
    for v in present:
        counts[min(int((v - lo) / step), bins - 1)] += 1
    return [str(round(lo + i * step, 2)) for i in range(bins + 1)], counts


@pytest.mark.parametrize("values, ddl, bins", [
    ([1.0, 1.5, 1.2, None, NAN, 1.9], "double", 4),
    (list(range(101)), "int", 15),                       # 101 distinct whole values: not encoded
    ([0.25, 3.5, 2.0, 0.25], "float", 3),
])
def test_histogram_of_a_numeric_column(spark, ansi, values, ddl, bins):
    ds = column_dataset(spark, values, ddl)
    got = ds.histogram("v", bins)
    assert type(got) is list and got == list(bins_of(values, bins))
    assert len(got[0]) == bins + 1 and len(got[1]) == bins


def test_histogram_labels_of_decimals_and_the_default_bins(spark):
    ds = column_dataset(spark, [Decimal("1.5"), Decimal("4.0")], "decimal(4,1)")
    labels, counts = ds.histogram("v")
    assert labels[:3] == ["1.50", "1.67", "1.83"] and labels[-1] == "4.00"
    assert len(labels) == 16 and sum(counts) == 2 and counts[0] == counts[-1] == 1


@pytest.mark.parametrize("values, ddl, expected", [
    (["a", "b", "b", None, "c", "b", "c"], "string", (["b", "c", "a"], [3, 2, 1])),
    ([True, False, True, None], "boolean", (["True", "False"], [2, 1])),
    ([date(2024, 1, 2), date(2024, 1, 2), date(2023, 1, 1)], "date", (["2024-01-02", "2023-01-01"], [2, 1])),
])
def test_histogram_of_a_categorical_column(spark, ansi, values, ddl, expected):
    got = column_dataset(spark, values, ddl).histogram("v", 4)
    assert type(got) is tuple and got == expected
    assert all(type(c) is int for c in got[1])


def test_histogram_counts_ties_in_any_order(spark):
    values, counts = column_dataset(spark, ["x", "y", "z", "y"], "string").histogram("v")
    assert values[0] == "y" and sorted(values[1:]) == ["x", "z"] and counts == [2, 1, 1]


@pytest.mark.parametrize("ddl, values, expected", [
    ("string", ["a", "a", "b"], (["a", "b"], [2, 1])),
    ("int", [2, 2, 3], [["2", "3"], [2, 1]]),
])
def test_histogram_of_a_feature_named_count(spark, ddl, values, expected):
    assert column_dataset(spark, values, ddl, name="count").histogram("count") == expected


def test_histogram_edge_cases(spark, jobs):
    ds = column_dataset(spark, [None, None], "double")
    assert ds.histogram("v") == [[], []]  # no value: no bin
    # a constant that is not whole gets its bins, its rows in the last one
    assert column_dataset(spark, [2.5] * 3 + [None], "double").histogram("v", 4) == [["2.5"] * 5, [0, 0, 0, 3]]
    with pytest.raises(OverflowError):
        column_dataset(spark, [1.0, float("inf")], "double").histogram("v")
    with pytest.raises(ValueError, match=r"^No feature, protected feature or target x in dataset\.$"):
        ds.histogram("x")
    assert jobs(lambda: pytest.raises(ValueError, ds.histogram, "x"))[1] == 0
    assert column_dataset(spark, [1, 2], "long").histogram("t") == [["0"], [2]]  # any column, the target too


# --- summary statistics ---------------------------------------------------------------------

def spark_order(v):
    """Spark's order of non-null values: NaN above every number."""
    return (isinstance(v, float) and math.isnan(v), v)


SELECTIONS = [
    ("a", ALL, "", lambda r: True),
    ("a", TRAINING, "", lambda r: True),
    ("x", ALL, "", lambda r: True),                        # NaN is Spark's largest value
    ("x", VALIDATION, "", lambda r: True),
    ("k", TESTING, "", lambda r: True),
    ("c", ALL, "k > 0", lambda r: r[3] > 0),
    ("a", ALL, "a is null", lambda r: r[0] is None),     # rows, all null
    ("a", ALL, "k > 100", lambda r: False),               # no rows
    ("t", TRAINING, "t = 0", lambda r: r[5] == 0),
]
SELECTION_IDS = [f"{n}-{s.name}-{m or 'all'}" for n, s, m, _ in SELECTIONS]


def selected(name, segment, keep):
    return column(segment, name, keep)


@pytest.mark.parametrize("name, segment, mask, keep", SELECTIONS, ids=SELECTION_IDS)
def test_extremes_identity_and_categories(ds, ansi, name, segment, mask, keep):
    vals = selected(name, segment, keep)
    non_null = sorted((v for v in vals if v is not None), key=spark_order)
    same((ds.feature_min(name, segment, mask), ds.feature_max(name, segment, mask)),
         (non_null[0], non_null[-1]) if non_null else (None, None))
    assert ds.all_identical(name, segment, mask) is (len(set(map(norm, vals))) == 1)
    if name != "x":  # NaN has no place in Python's sort
        distinct = list(dict.fromkeys(v for v in vals if v is not None))
        expected = tuple(sorted(distinct) + ([None] if None in vals else []))
        assert ds.get_feature_categories(name, segment, mask) == expected


def approx_percentile(non_null, p):
    """What Spark's percentile_approx gives on a few values: the value of rank ceil(p * n)."""
    ordered = sorted(non_null, key=spark_order)
    return ordered[max(1, math.ceil(p * len(ordered))) - 1]


@pytest.mark.parametrize("name, segment, mask, keep", SELECTIONS, ids=SELECTION_IDS)
def test_median_mean_quantiles(ds, ansi, name, segment, mask, keep):
    vals = selected(name, segment, keep)
    non_null = [v for v in vals if v is not None]
    median, mean, quantiles = (ds.median(name, segment, mask), ds.mean(name, segment, mask),
                               ds.quantiles(name, [0.9, 0.1, 0.5], segment, mask))
    if not vals:
        assert all(math.isnan(v) and type(v) is float for v in (median, mean)) and median is math.nan
        assert type(quantiles) is list and len(quantiles) == 3 and all(v is math.nan for v in quantiles)
    elif not non_null:
        assert (median, mean, quantiles) == (None, None, None)
    else:
        same([median], [approx_percentile(non_null, 0.5)])
        same([mean], [float(sum(non_null)) / len(non_null)])
        same(quantiles, [approx_percentile(non_null, p) for p in (0.9, 0.1, 0.5)])


def test_statistics_read_the_segment_by_keyword(frames):
    calls = []

    class Probe(Dataset):
        def get_segment_data(self, *args, **kwargs):
            calls.append((args, kwargs))
            return super().get_segment_data(*args, **kwargs)

    ds = make_dataset(frames)
    ds.__class__ = Probe
    for member, args in [("feature_min", ()), ("feature_max", ()), ("get_feature_categories", ()),
                         ("all_identical", ()), ("median", ()), ("mean", ()), ("quantiles", ([0.5],)),
                         ("feature_combined_std", (ds,))]:
        calls.clear()
        if member == "feature_combined_std":
            getattr(ds, member)(ds, "a", TRAINING, "k > 0")
        else:
            getattr(ds, member)("a", *args, dataset_segment=TRAINING, mask="k > 0")
        assert calls == [((), dict(name="a", dataset_segment=TRAINING, mask="k > 0"))] * (
            2 if member == "feature_combined_std" else 1), member


def test_combined_std(frames, spark, ansi):
    import numpy as np

    ds = make_dataset(frames)
    a = [v for v in column(ALL, "a") if v is not None]
    assert ds.feature_combined_std(ds, "a") == pytest.approx(np.std(a + a, ddof=1), rel=1e-12)
    other = make_dataset([spark.createDataFrame([(10, 0.0, "q", 1, 2.0, 1)], SCHEMA), frames[1], frames[2]])
    b = [10] + [v for v in column(VALIDATION, "a") + column(TESTING, "a") if v is not None]
    assert ds.feature_combined_std(other, "a", TRAINING) == pytest.approx(np.std(a[:2] + [10], ddof=1), rel=1e-12)
    assert ds.feature_combined_std(other, "a", ALL, "a = 6") == 0.0
    assert ds.feature_combined_std(other, "a", TESTING, "a > 100") is None
    assert ds.feature_combined_std(other, "a") == pytest.approx(np.std(a + b, ddof=1), rel=1e-12)


def test_combined_std_refuses_another_backend_first(ds, jobs):
    class Other:
        data_backend = DataBackend.PANDAS

        def get_segment_data(self, **kwargs):
            raise AssertionError("read after the refusal")

    with pytest.raises(ValueError, match="^Incompatible dataset backends$"):
        ds.feature_combined_std(Other(), "a")
    assert jobs(lambda: pytest.raises(ValueError, ds.feature_combined_std, Other(), "a"))[1] == 0


@pytest.mark.parametrize("member, args", [("median", ()), ("mean", ()), ("quantiles", ([0.2, 0.8],))])
def test_median_mean_quantiles_take_one_aggregate(frames, jobs, member, args):
    ds = make_dataset(frames)
    segment = ds.get_segment_data("a")
    _, one_aggregate = jobs(lambda: segment.select(F.max("a")).first())
    for mask in ("", "k > 100"):
        assert jobs(lambda: getattr(ds, member)("a", *args, mask=mask))[1] == one_aggregate


def outcome(call):
    try:
        return ("value", repr(call()))
    except PySparkException as e:
        return ("error", type(e), condition(e))
    except Py4JJavaError as e:  # a failed job on PySpark 3.5
        return ("error", type(e), e.java_exception.getClass().getName())


def by_steps(member, segment, name, fractions):
    """The member as its steps read, with a separate emptiness test."""
    if member == "mean":
        value = segment.select(F.mean(name).alias("mean"))
        return math.nan if segment.count() == 0 else value.first()["mean"]
    accuracy, alias = (10000, "median") if member == "median" else (1000000, "quantiles")
    value = segment.select(F.percentile_approx(name, fractions, accuracy).alias(alias))
    if segment.count() == 0:
        return math.nan if member == "median" else [math.nan for _ in fractions]
    got = value.collect()[0][alias]
    return got[0] if member == "median" and got is not None else got


@pytest.mark.parametrize("member", ["median", "mean", "quantiles"])
@pytest.mark.parametrize("name, mask", [("s", ""), ("s", "k > 100"), ("d", ""), ("b", ""), ("b", "k > 100")])
def test_aggregate_outcomes_are_those_of_the_steps(spark, ansi, member, name, mask):
    df = spark.createDataFrame([("u", date(2024, 1, 1), True, 1, 0)], "s string, d date, b boolean, k int, t long")
    ds = Dataset(training_data=df, feature_names=["s", "d", "b", "k"], categorical_features=["s", "d", "b", "k"])
    fractions = [0.5] if member == "median" else [0.25, 0.75]
    args = () if member != "quantiles" else (fractions,)
    segment = ds.get_segment_data(name, mask=mask)
    assert outcome(lambda: getattr(ds, member)(name, *args, mask=mask)) == outcome(
        lambda: by_steps(member, segment, name, fractions))
