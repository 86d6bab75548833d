"""Column names as Spark allows them (dots, blanks, backticks, as frames flattened from
JSON have them): every member of both datasets, the builders and the kind guess give,
on a frame under such names, the results of the same frame under plain names. The odd
frame also holds a struct `a` with a field `b` beside its top-level column "a.b", so
that the top-level column must win; a struct field's path that no column is named
after keeps its meaning."""

import dataclasses
import math
import types
from datetime import date

import pandas as pd
import pyspark.sql.functions as F
import pytest
from pyspark.sql import DataFrame, Row
from pyspark.sql.types import (DateType, DoubleType, IntegerType, LongType, StringType, StructField,
                               StructType)

from mirel.biasparams import BiasParams
from mirel.dataprofile import FeatureType
from mirel.datasets import DatasetSegment

from spark.datasets import BiasSparkDataset, SimpleSparkDataset
from spark.datasets.builders import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder
from spark.utils import guess_cont_cat_col

ALL, TRAINING, VALIDATION, TESTING = (DatasetSegment.ALL, DatasetSegment.TRAINING, DatasetSegment.VALIDATION,
                                      DatasetSegment.TESTING)

STRUCT = StructType([StructField("b", LongType())])
# plain name, its odd twin, type; "a" (the struct) is named alike in both frames
COLUMNS = [
    ("id1", "id.1", StringType()),
    ("id2", "id `2`", LongType()),
    ("ab", "a.b", LongType()),
    ("a", "a", STRUCT),
    ("x", "user.age", DoubleType()),
    ("s", "a b", StringType()),
    ("k", "x`y", IntegerType()),
    ("c", "`c`", DoubleType()),
    ("d", "day.of month", DateType()),
    ("g", "pro tected.g", StringType()),
    ("p", "pred`p", LongType()),
    ("t", "label.t", LongType()),
]
PLAIN = [c[0] for c in COLUMNS]
ODD = {c[0]: c[1] for c in COLUMNS}
D = date
ROWS = [
    ("k1", 1, 1, (101,), 0.5, "u", 0, 2.0, D(2024, 1, 1), "m", 1, 1),
    ("k2", 2, 1, (101,), 0.5, "u", 0, 2.0, D(2024, 1, 1), "m", 0, 0),  # k1 again but for ids, p and t
    ("k3", 3, 5, (102,), 1.5, "v", 10, 2.0, D(2024, 1, 3), "f", 1, 0),
    (None, 4, 2, (103,), 3.0, "w", 1, 2.0, D(2024, 2, 1), "f", 0, 1),
    ("k5", 5, 7, (104,), -2.5, None, 10, 2.0, D(2024, 3, 5), "m", 1, 1),
    ("k6", None, 3, (None,), None, "u", 1, 2.0, D(2024, 3, 6), "f", 0, 0),
    ("k7", 7, 9, (106,), 4.0, "v", 0, 2.0, None, "m", 1, 0),
    (None, 8, 4, (107,), 2.5, "u", 1, 2.0, D(2024, 4, 1), "f", 0, 1),
]
SPLIT = (ROWS[:4], ROWS[4:6], ROWS[6:])
FEATURES = [n for n in PLAIN if n != "t"]
CATEGORICAL = ["a", "s", "k", "g", "p"]
CONTINUOUS = ["ab", "x", "c"]
IDS = ["id1", "id2"]
KEYS = ("order_violation_id", "duplicate_record_id", "missing_record_id")


def q(name):
    return "`" + name.replace("`", "``") + "`"


class Names:
    """One frame's names: `n("x")` is the name of the plain column x in that frame."""

    def __init__(self, odd):
        self.to = {p: (ODD[p] if odd else p) for p in PLAIN}
        self.back = {v: k for k, v in self.to.items()}

    def n(self, plain):
        return self.to[plain]

    def ns(self, plains):
        return [self.to[p] for p in plains]

    def q(self, plain):
        return q(self.to[plain])

    def schema(self):
        return StructType([StructField(self.to[p], t) for p, _, t in COLUMNS])


VARIANTS = {"plain": Names(False), "odd": Names(True)}


# --- results made comparable --------------------------------------------------------

class Unordered(list):
    """A result whose order the member does not define (a set's, or a sort by name)."""


def unkey(key, back):
    """A record key "name=value|..." with the names made plain, its pairs in name order
    (a key built from the features outside a subset follows their sort by name)."""
    if key is None:
        return None
    pairs = [piece.partition("=") for piece in key.split("|")]
    return tuple(sorted((back.get(name, name), value) for name, _, value in pairs))


def norm(value, back):
    """`value` with the frame's names made plain and its rows in a fixed order."""
    if isinstance(value, DataFrame):
        return ("frame", norm(value.columns, back), rows_of([tuple(r) for r in value.collect()], back))
    if isinstance(value, pd.DataFrame):
        return ("pandas", norm(list(value.columns), back),
                rows_of([tuple(r) for r in value.itertuples(index=False)], back))
    if isinstance(value, types.GeneratorType):  # a check's (index, row) pairs
        rows = []
        columns = None
        for _, series in value:
            columns = list(series.index)
            rows.append(tuple(unkey(v, back) if c in KEYS else v for c, v in series.items()))
        return ("check", norm(columns, back), rows_of(rows, back))
    if isinstance(value, (SimpleSparkDataset, BiasSparkDataset)):
        return norm(summary(value), back)
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return norm({f.name: getattr(value, f.name) for f in dataclasses.fields(value)}, back)
    if isinstance(value, Unordered):
        return sorted((norm(v, back) for v in value), key=repr)
    if isinstance(value, Row):
        return tuple(norm(v, back) for v in value)
    if isinstance(value, dict):
        return {norm(k, back): norm(v, back) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(norm(v, back) for v in value)
    if isinstance(value, str):
        if value in back:
            return back[value]
        for odd, plain in back.items():  # a condition in a filtered dataset's name
            value = value.replace(q(odd), q(plain))
        return value
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    return value


def rows_of(rows, back):
    return sorted((norm(r, back) for r in rows), key=repr)


def parts_of(ds):
    """The rows of the three parts, each tagged with its part, in one job."""
    parts = [ds._training_data, ds._validation_data, ds._testing_data]
    tagged = [p.select(F.lit(i).alias(" part"), "*") for i, p in enumerate(parts)]
    return tagged[0].unionByName(tagged[1]).unionByName(tagged[2])


def summary(ds):
    """What a dataset was made of: its description, parts and checksums."""
    out = dict(
        features=ds._feature_names, categorical=Unordered(ds.categorical_features),
        continuous=Unordered(ds.continuous_features), ids=ds.id_feature_names, dates=ds.date_feature_names,
        target=ds.target_name, prediction=ds.prediction_name, target_categorical=ds.target_categorical,
        parts=parts_of(ds),
        checksum=ds.checksum, overall_checksum=ds.overall_checksum, name=ds.name)
    if isinstance(ds, BiasSparkDataset):
        out["protected"] = ds.protected_name
    return out


# --- the two frames and their datasets --------------------------------------------------

class Frames:
    def __init__(self, spark, v):
        self.v = v
        self.whole = spark.createDataFrame(ROWS, v.schema())
        self.parts = [spark.createDataFrame(rows, v.schema()) for rows in SPLIT]
        self.simple = self.make_simple()
        self.other = self.make_simple()
        self.bias = self.make_bias()

    def keywords(self, **changes):
        v = self.v
        args = dict(training_data=self.parts[0], validation_data=self.parts[1], testing_data=self.parts[2],
                    feature_names=v.ns(FEATURES), categorical_features=v.ns(CATEGORICAL),
                    continuous_features=v.ns(CONTINUOUS), id_features=v.ns(IDS), date_features=[v.n("d")],
                    target_name=v.n("t"), prediction_name=v.n("p"), name="names")
        args.update(changes)
        return args

    def make_simple(self, **changes):
        return SimpleSparkDataset(**self.keywords(**changes))

    def make_bias(self, **changes):
        return BiasSparkDataset(**self.keywords(**{"protected_name": self.v.n("g"), **changes}))


@pytest.fixture(scope="module")
def both(spark):
    frames = {key: Frames(spark, v) for key, v in VARIANTS.items()}
    assert frames["odd"].whole.columns == [ODD[p] for p in PLAIN]
    # the odd frame's "a.b" would read the struct's field if taken as a path
    assert frames["odd"].whole.select("a.b").columns == ["b"]
    return frames


def test_fixture_holds_what_it_claims(both):
    ds = both["plain"].simple
    assert len(list(ds.check_column_ordering_violations("x", "ab"))) == 6  # ab above x
    assert sorted(row["id2"] for _, row in ds.check_duplicate_row_violations()) == [1, 2]
    assert len(list(ds.check_missing_ids("id1"))) == 2
    assert ds.all_identical("c") and not ds.all_identical("x")
    assert [ds.filter_count(mask(VARIANTS["plain"]), s) for s in (TRAINING, VALIDATION, TESTING)] == [2, 2, 2]
    assert ds.histogram("k")[0] == ["0", "1", "10"] and len(ds.histogram("x")[1]) == 15


def same_on_both(both, make_result):
    """make_result(frames, names) on both frames, compared after the names are made plain."""
    results = {}
    for key, frames in both.items():
        v = frames.v
        results[key] = norm(make_result(frames, v), v.back)
    assert results["odd"] == results["plain"]
    return results["plain"]


# --- every member of both datasets ---------------------------------------------------

VIEWS = ["all_features", "features", "id_features", "date_features",
         "features_training", "id_features_training", "date_features_training", "target_training",
         "features_validation", "id_features_validation", "date_features_validation", "target_validation",
         "features_testing", "id_features_testing", "date_features_testing", "target_testing",
         "target", "prediction", "prediction_training", "prediction_validation", "prediction_testing"]
PROPERTIES = ["data_backend", "overall_checksum", "checksum", "history", "name", "number_of_features",
              "number_of_id_features", "number_of_date_features", "number_of_samples",
              "number_of_training_samples", "number_of_validation_samples", "number_of_testing_samples",
              "prediction_name", "prediction_categorical", "has_predictions", "all_feature_names",
              "feature_names", "id_feature_names", "date_feature_names", "target_categorical", "target_name"]
TYPES = {"x": FeatureType.Continuous, "ab": FeatureType.Continuous, "s": FeatureType.Categorical,
         "k": FeatureType.Categorical, "a": FeatureType.Categorical, "d": FeatureType.Date, "id1": FeatureType.ID,
         "t": FeatureType.Categorical}


def mask(v):
    return f"{v.q('ab')} >= 2"


def histogram(ds, name):
    labels, counts = ds.histogram(name)
    # a string column's values come by count: ties in no fixed order
    return Unordered(zip(labels, counts)) if name in (ODD["id1"], "id1", ODD["d"], "d") else (labels, counts)


def mixin_cases():
    """(id, call(ds, v), also on the bias dataset): the members of BaseSparkDatasetMixin,
    each that takes a column name called with columns of each kind and name. The bias
    dataset runs those whose answer its protected column changes (the others it hands
    to the mixin alike)."""
    bias = [(f"property-{p}", lambda ds, v, p=p: getattr(ds, p)) for p in PROPERTIES]
    bias += [(f"view-{w}", lambda ds, v, w=w: getattr(ds, w)) for w in VIEWS]
    bias += [
        ("categorical_features", lambda ds, v: Unordered(ds.categorical_features)),
        ("continuous_features", lambda ds, v: Unordered(ds.continuous_features)),
        ("get_restricted_features", lambda ds, v: ds.get_restricted_features()),
        ("generate_data_profile", lambda ds, v: ds.generate_data_profile()),
        ("get_metric_calculation_params", lambda ds, v: ds.get_metric_calculation_params()),
        ("get_metric_calculation_params-condition", lambda ds, v: ds.get_metric_calculation_params(mask(v))),
    ]
    cases = [
        ("is_target_categorical", lambda ds, v: (ds.is_target_categorical(), ds.is_target_continuous())),
        ("to_dataframe", lambda ds, v: ds.to_dataframe()),
        ("filter_count", lambda ds, v: [ds.filter_count(mask(v), s) for s in (ALL, TRAINING)]),
    ]
    for p in PLAIN:
        cases += [
            (f"feature-{p}", lambda ds, v, p=p: [ds.feature(v.n(p)), ds.feature(v.n(p), mask(v))]),
            (f"predicates-{p}", lambda ds, v, p=p: [
                f(v.n(p)) for f in (ds.is_numerical, ds.is_categorical_feature, ds.is_continuous_feature,
                                    ds.is_id_feature, ds.is_date_feature)]),
        ]
    for p in ["ab", "x", "k", "c", "id1", "d", "t"]:  # encoded, binned, by value; each kind of name
        cases.append((f"histogram-{p}", lambda ds, v, p=p: histogram(ds, v.n(p))))
    for p in ["ab", "id2", "k", "t"]:
        cases.append((f"feature_parts-{p}", lambda ds, v, p=p: [
            f(v.n(p), m) for f in (ds.feature_training, ds.feature_validation, ds.feature_testing)
            for m in ("", mask(v))]))
    for p in ["ab", "x", "c", "t"]:
        cases.append((f"get_segment_data-{p}", lambda ds, v, p=p: [
            ds.get_segment_data(v.n(p), s, m) for s in (ALL, TRAINING, VALIDATION) for m in ("", mask(v))]))
    for p in ["ab", "k", "c", "d", "id2", "t"]:
        cases.append((f"all_identical-{p}", lambda ds, v, p=p: [
            ds.all_identical(v.n(p)), ds.all_identical(v.n(p), TRAINING, mask(v))]))
    for p in ["ab", "k", "d", "t"]:
        cases += [
            (f"feature_min_max-{p}", lambda ds, v, p=p: [
                ds.feature_min(v.n(p)), ds.feature_max(v.n(p)), ds.feature_min(v.n(p), TRAINING, mask(v)),
                ds.feature_max(name=v.n(p), dataset_segment=VALIDATION)]),
            (f"get_feature_categories-{p}", lambda ds, v, p=p: [
                ds.get_feature_categories(v.n(p)), ds.get_feature_categories(v.n(p), ALL, mask(v))]),
        ]
    for p in ["ab", "k", "c", "t"]:
        cases += [
            (f"feature_combined_std-{p}", lambda ds, v, p=p: [
                ds.feature_combined_std(ds, v.n(p)), ds.feature_combined_std(ds, v.n(p), TRAINING, mask(v))]),
            (f"median_mean_quantiles-{p}", lambda ds, v, p=p: [
                ds.median(v.n(p)), ds.mean(v.n(p)), ds.quantiles(v.n(p), [0.25, 0.75]),
                ds.median(v.n(p), VALIDATION, mask(v)), ds.mean(v.n(p), TRAINING, mask(v)),
                ds.quantiles(v.n(p), [0.5], TESTING)]),
        ]
    for p, kind in TYPES.items():
        cases.append((f"get_feature_profile-{p}",
                      lambda ds, v, p=p, kind=kind: ds.get_feature_profile(v.n(p), ds.feature(v.n(p)), kind)))
    bias += [
        ("check_column_ordering", lambda ds, v: ds.check_column_ordering_violations(v.n("x"), v.n("ab"))),
        ("check_column_ordering-ids", lambda ds, v: ds.check_column_ordering_violations(
            v.n("ab"), v.n("x"), ids=(v.n("id2"),))),
        ("check_column_ordering-target", lambda ds, v: ds.check_column_ordering_violations(v.n("t"), v.n("k"))),
        ("check_duplicate_rows", lambda ds, v: ds.check_duplicate_row_violations()),
        ("check_duplicate_rows-subset", lambda ds, v: ds.check_duplicate_row_violations((v.n("s"), v.n("k")))),
        ("check_duplicate_rows-struct", lambda ds, v: ds.check_duplicate_row_violations(("a", v.n("ab")))),
        ("check_duplicate_rows-ids", lambda ds, v: ds.check_duplicate_row_violations(ids=(v.n("id2"),))),
        ("check_duplicate_rows-no-ids", lambda ds, v: ds.check_duplicate_row_violations(ids=())),
        ("check_missing_ids", lambda ds, v: ds.check_missing_ids(v.n("id1"))),
        ("check_missing_ids-primary", lambda ds, v: ds.check_missing_ids(v.n("id2"), [v.n("id1"), v.n("ab")])),
        ("check_missing_ids-features", lambda ds, v: ds.check_missing_ids(v.n("id1"), [])),
    ]
    return [(f"{i}-{kind}", kind, call) for i, call in bias for kind in ("simple", "bias")] + [
        (f"{i}-simple", "simple", call) for i, call in cases]


MIXIN = mixin_cases()


@pytest.mark.parametrize("kind,call", [c[1:] for c in MIXIN], ids=[c[0] for c in MIXIN])
def test_mixin_member_same_on_both(both, kind, call):
    same_on_both(both, lambda frames, v: call(getattr(frames, kind), v))


def test_feature_kind_setters_same_on_both(both):
    def reassigned(frames, v):
        ds = frames.make_simple()
        ds.categorical_features = v.ns(["s", "k", "ab", "g", "p"])
        first = (Unordered(ds.categorical_features), Unordered(ds.continuous_features))
        ds.continuous_features = v.ns(["ab", "x", "c", "a"])
        return first, Unordered(ds.categorical_features), Unordered(ds.continuous_features), ds.generate_data_profile()
    same_on_both(both, reassigned)


def cached(ds, v):
    """The prediction cache after two fills, and what it answers."""
    ds.cache_predictions(ds._all_data, v.n("p"), "")
    ds.cache_predictions(ds._all_data, v.n("p"), mask(v))
    cache = ds.get_predictions_cache()
    return [cache.get_data(), cache.get_data(f"{v.q('x')} > 1"), cache.get_target(), cache.get_protected(),
            cache.get_predicted()]


CONCRETE = [
    ("compare_feature", lambda frames, ds, v: [
        ds.compare_feature(frames.other, v.n(p)) for p in ("ab", "x", "s", "a", "t")]),
    ("filter", lambda frames, ds, v: [ds.filter(mask(v)), ds.filter(f"{v.q('x')} > 0", TRAINING)]),
    ("filtered-members", lambda frames, ds, v: [
        (f.generate_data_profile(), f.feature_min(v.n("ab")), f.histogram(v.n("x")),
         f.check_duplicate_row_violations((v.n("s"),)), f.get_segment_data(v.n("g"), VALIDATION))
        for f in [ds.filter(f"{v.q('s')} IS NOT NULL")]]),
    # a dataset of its own: caching predictions changes it
    ("cache_predictions", lambda frames, ds, v: cached(
        frames.make_bias() if isinstance(ds, BiasSparkDataset) else frames.make_simple(), v)),
]
BIAS = [
    ("protected", lambda frames, ds, v: [ds.protected_name, ds.protected, ds.protected_training,
                                         ds.protected_validation, ds.protected_testing]),
    ("compare_feature-protected", lambda frames, ds, v: [
        ds.compare_feature(frames.make_bias(), v.n("g")), ds.compare_feature(frames.other, v.n("g"))]),
    ("get_protected_metric_calculation_params", lambda frames, ds, v: ds.get_protected_metric_calculation_params()),
    ("get_segment_data-protected", lambda frames, ds, v: [
        ds.get_segment_data(v.n("g"), s, m) for s in (ALL, TRAINING, VALIDATION, TESTING) for m in ("", mask(v))]),
    ("statistics-protected", lambda frames, ds, v: [
        ds.feature_min(v.n("g")), ds.feature_max(v.n("g"), TRAINING, mask(v)), ds.get_feature_categories(v.n("g")),
        ds.all_identical(v.n("g"), VALIDATION), ds.histogram(v.n("g"))]),
    ("retained", lambda frames, ds, v: [
        (r, r.get_metric_calculation_params(), r.generate_data_profile(), r.check_duplicate_row_violations(),
         r.filter(mask(v))) for r in [frames.make_bias(retain_protected_feature=True)]]),
    ("protected-target", lambda frames, ds, v: [
        (r, r.get_metric_calculation_params(), r.generate_data_profile(), r.filter(mask(v)))
        for r in [frames.make_bias(protected_name=v.n("t"), retain_protected_feature=True)]]),
    ("no-predictions", lambda frames, ds, v: [
        (r, r.get_metric_calculation_params(), r.prediction, r.filter(mask(v)))
        for r in [frames.make_bias(prediction_name=None, feature_names=v.ns(FEATURES[:-1] + ["t"]),
                                   target_name=v.n("p"), categorical_features=v.ns(CATEGORICAL[:-1] + ["t"]))]]),
]
DATASET_CASES = [("simple", *c) for c in CONCRETE] + [("bias", *c) for c in CONCRETE + BIAS]


@pytest.mark.parametrize("kind,call", [(c[0], c[2]) for c in DATASET_CASES],
                         ids=[f"{c[0]}-{c[1]}" for c in DATASET_CASES])
def test_dataset_member_same_on_both(both, kind, call):
    same_on_both(both, lambda frames, v: call(frames, getattr(frames, kind), v))


# --- the builders and the kind guess -------------------------------------------------------

def text_dates(frames, v):
    """The frames with the date column as text, as the date conversion takes it."""
    def as_text(df):
        return df.withColumn(v.n("d"), F.date_format(F.col(v.q("d")), "dd/MM/yyyy"))
    return as_text(frames.whole), [as_text(p) for p in frames.parts]


def simple_entry_keywords(v, **changes):
    args = dict(label=v.n("t"), prediction=v.n("p"), id_col=v.ns(IDS), date_col=[v.n("d")], name="built",
                register_creation=False)
    args.update(changes)
    return args


def bias_entry_keywords(v, **changes):
    return simple_entry_keywords(v, bias_params=BiasParams(protected=v.n("g")), **changes)


BUILDERS = [
    ("dataset-guessed", lambda f, v: SimpleSparkDatasetBuilder.dataset(
        features=f.whole, train_valid_test_splits=(0.5, 0.25, 0.25), **simple_entry_keywords(v))),
    ("dataset-kinds-given", lambda f, v: SimpleSparkDatasetBuilder.dataset(
        features=f.whole, cat_col=v.ns(CATEGORICAL + ["t"]), **simple_entry_keywords(v))),
    ("dataset-continuous-given", lambda f, v: SimpleSparkDatasetBuilder.dataset(
        features=f.whole, cont_col=v.ns(CONTINUOUS), **simple_entry_keywords(v))),
    ("dataset-dates-converted", lambda f, v: SimpleSparkDatasetBuilder.dataset(
        features=text_dates(f, v)[0], convert_date_cols=True, datetime_format="dd/MM/yyyy",
        **simple_entry_keywords(v))),
    ("datasets", lambda f, v: SimpleSparkDatasetBuilder.datasets(
        training_features=f.parts[0], validation_features=f.parts[1], testing_features=f.parts[2],
        **simple_entry_keywords(v))),
    ("datasets-dates-converted", lambda f, v: SimpleSparkDatasetBuilder.datasets(
        **dict(zip(["training_features", "validation_features", "testing_features"], text_dates(f, v)[1])),
        convert_date_cols=True, datetime_format="dd/MM/yyyy", **simple_entry_keywords(v))),
    ("from_spark_dataframe", lambda f, v: SimpleSparkDatasetBuilder.from_spark_dataframe(
        f.whole, target_feature=v.n("t"), prediction_feature=v.n("p"), id_features=v.ns(IDS),
        date_features=[v.n("d")], random_seed=7).build()),
    ("from_spark_dataframe-last-column", lambda f, v: SimpleSparkDatasetBuilder.from_spark_dataframe(
        f.whole, id_features=v.ns(IDS), date_features=[v.n("d")]).build()),
    ("from_split_spark_dataframes", lambda f, v: SimpleSparkDatasetBuilder.from_split_spark_dataframes(
        f.parts[0], None, f.parts[2], target_feature=v.n("t"), prediction_feature=v.n("p"),
        id_features=v.ns(IDS), date_features=[v.n("d")], cat_features=v.ns(CATEGORICAL)).build()),
    ("convert_date_columns", lambda f, v: [
        SimpleSparkDatasetBuilder.convert_date_columns(text_dates(f, v)[0], [v.n("d")], True, "dd/MM/yyyy"),
        SimpleSparkDatasetBuilder.convert_date_columns(
            f.whole.withColumn(v.n("d"), F.col(v.q("d")).cast("string")), [v.n("d")], True)]),
    ("bias-dataset", lambda f, v: BiasSparkDatasetBuilder.dataset(
        features=f.whole, train_valid_test_splits=(0.5, 0.25, 0.25), **bias_entry_keywords(v))),
    ("bias-dataset-retained", lambda f, v: BiasSparkDatasetBuilder.dataset(
        features=f.whole, cat_col=v.ns(CATEGORICAL), remove_protected_from_features=False,
        **bias_entry_keywords(v))),
    ("bias-datasets", lambda f, v: BiasSparkDatasetBuilder.datasets(
        training_features=f.parts[0], validation_features=f.parts[1], testing_features=f.parts[2],
        cat_col=v.ns(CATEGORICAL), **bias_entry_keywords(v))),
    ("bias-datasets-dates-converted", lambda f, v: BiasSparkDatasetBuilder.datasets(
        **dict(zip(["training_features", "validation_features", "testing_features"], text_dates(f, v)[1])),
        convert_date_cols=True, datetime_format="dd/MM/yyyy", **bias_entry_keywords(v))),
    ("bias-from_spark_dataframe", lambda f, v: BiasSparkDatasetBuilder.from_spark_dataframe(
        f.whole, target_feature=v.n("t"), predicted_feature=v.n("p"), id_features=v.ns(IDS),
        date_features=[v.n("d")], protected_feature=v.n("g")).build()),
    ("bias-from_split_spark_dataframes", lambda f, v: BiasSparkDatasetBuilder.from_split_spark_dataframes(
        f.parts[0], f.parts[1], None, target_feature=v.n("t"), predicted_feature=v.n("p"),
        id_features=v.ns(IDS), date_features=[v.n("d")], protected_feature=v.n("g"),
        retain_protected_feature=True).build()),
    ("guess_cont_cat_col", lambda f, v: [Unordered(names) for names in guess_cont_cat_col(f.whole)]),
]


@pytest.mark.parametrize("call", [b[1] for b in BUILDERS], ids=[b[0] for b in BUILDERS])
def test_builder_same_on_both(both, call):
    same_on_both(both, call)


def test_built_dataset_members_same_on_both(both):
    """A dataset that the builder made (a random split, guessed kinds) answers alike."""
    def members(f, v):
        ds = SimpleSparkDatasetBuilder.dataset(features=f.whole, **simple_entry_keywords(v))
        return [ds.generate_data_profile(), ds.histogram(v.n("ab")), ds.median(v.n("x"), TRAINING),
                ds.check_missing_ids(v.n("id1")), ds.get_feature_categories(v.n("k"), VALIDATION)]
    same_on_both(both, members)


def test_kind_guess_counts_odd_names(spark):
    """Above the rows the guess settles on the driver, each way of counting a column
    (bounds from the extremes, one aggregate of sets, a distinct count of its own)
    addresses the column by its name."""
    def frame(v):
        return spark.range(10001).select(
            (F.col("id") % 3).alias(v.n("ab")),                     # settled by its extremes: categorical
            (F.col("id") % 20 * 100).alias(v.n("k")),               # counted in a set: continuous
            (F.col("id") % 5 * 100000).alias(v.n("id2")),           # counted alone: categorical
            F.col("id").alias(v.n("p")),                            # many values on the driver: continuous
            F.struct((F.col("id") % 2).alias("b")).alias("a"),      # a struct: categorical
            (F.col("id") / 7).alias(v.n("x")))                      # a double: continuous
    results = {key: norm([Unordered(n) for n in guess_cont_cat_col(frame(v))], v.back)
               for key, v in VARIANTS.items()}
    assert results["odd"] == results["plain"] == [sorted(["a", "ab", "id2"]), sorted(["k", "p", "x"])]


# --- a struct field's path that no column is named after ------------------------------

def struct_values(rows):
    return sorted((r[3][0] for r in rows), key=lambda x: (x is None, x))


@pytest.mark.parametrize("key,path", [("plain", "a.b"), ("odd", "`a`.b"), ("odd", "a.`b`")])
def test_struct_path_keeps_its_meaning(both, key, path):
    frames = both[key]
    ds, v = frames.simple, frames.v
    assert struct_values(ROWS) == sorted((r[0] for r in ds.feature(path).collect()), key=lambda x: (x is None, x))
    assert struct_values(SPLIT[0]) == sorted(
        (r[0] for r in ds.get_segment_data(path, TRAINING).collect()), key=lambda x: (x is None, x))
    assert struct_values([r for r in SPLIT[1] if r[2] >= 2]) == sorted(
        (r[0] for r in ds.feature_validation(path, mask(v)).collect()), key=lambda x: (x is None, x))
    # the rows whose struct field is null, and the rows that share the field's value
    missing = [row[v.n("id2")] for _, row in ds.check_missing_ids(path)]
    assert [int(i) if i == i else None for i in missing] == [None]  # k6, whose id2 is null too
    duplicates = sorted(row[v.n("id1")] for _, row in ds.check_duplicate_row_violations((path,)))
    assert duplicates == ["k1", "k2"]


def test_top_level_column_wins_over_struct_path(both):
    ds = both["odd"].simple
    assert sorted(r["a.b"] for r in ds.feature("a.b").collect()) == sorted(r[2] for r in ROWS)
    assert ds.feature_min("a.b") == 1 and ds.feature_max("a.b") == 9
    assert ds.histogram("a.b") == both["plain"].simple.histogram("ab")
