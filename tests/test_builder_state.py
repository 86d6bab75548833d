"""The builders' fluent state: initial values, reset, the plain, split-ratio and
feature-kind setters. No Spark job runs here: the setters only store names and objects."""

import pytest

import mirel.utils
from spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder
from spark.datasets.builders.simple_dataset_builder import DatasetError, SimpleSparkDatasetBuilder

BUILDERS = [SimpleSparkDatasetBuilder, BiasSparkDatasetBuilder]

INITIAL = {
    "feature_data": None,
    "name": "",
    "training_data": None,
    "validation_data": None,
    "test_data": None,
    "feature_names": [],
    "categorical_features": [],
    "continuous_features": [],
    "date_features": [],
    "id_features": [],
    "target_name": "",
    "prediction_name": None,
    "target_categorical": True,
    "splits": (),
}
LISTS = ["feature_names", "categorical_features", "continuous_features", "date_features", "id_features"]
BIAS_INITIAL = {"protected_name": None, "retain_protected_feature": False}


def initial(cls):
    return dict(INITIAL, **BIAS_INITIAL) if cls is BiasSparkDatasetBuilder else INITIAL


@pytest.fixture(autouse=True)
def no_host_error():
    mirel.utils.clear_mutual_exclusion_calls()
    yield
    mirel.utils.set_mutual_exclusion_error(None)
    mirel.utils.clear_mutual_exclusion_calls()


@pytest.mark.parametrize("cls", BUILDERS, ids=lambda c: c.__name__)
def test_new_builder_and_reset(cls):
    b = cls()
    assert vars(b) == initial(cls)
    assert list(vars(b)) == list(initial(cls))  # the order reset sets them in
    assert len({id(getattr(b, n)) for n in LISTS}) == 5
    assert not {id(getattr(b, n)) for n in LISTS} & {id(getattr(cls(), n)) for n in LISTS}
    with pytest.raises(AttributeError):
        b.random_seed

    kept = b.categorical_features
    b.add_train_test_valid_splits((0.5, 0.25, 0.25), 7).add_name("n").add_feature_data(object())
    b.feature_names.append("x")
    if cls is BiasSparkDatasetBuilder:
        b.add_protected_name("g").set_retain_protected_feature(True)
    assert b.reset() is b
    assert {k: v for k, v in vars(b).items() if k != "random_seed"} == initial(cls)
    assert b.random_seed == 7  # a seed survives reset
    assert b.categorical_features is not kept  # reset is the one place that makes new lists


PLAIN = [
    ("add_name", "dataset_name", "name"),
    ("add_target_name", "target_name", "target_name"),
    ("add_prediction_name", "prediction_name", "prediction_name"),
    ("add_feature_names", "feature_names", "feature_names"),
    ("add_feature_training_data", "training_data", "training_data"),
    ("add_feature_validation_data", "validation_data", "validation_data"),
    ("add_feature_test_data", "test_data", "test_data"),
    ("add_feature_data", "feature_data", "feature_data"),
]
BIAS_PLAIN = [
    ("add_protected_name", "protected_name", "protected_name"),
    ("set_retain_protected_feature", "retain_protected_feature", "retain_protected_feature"),
]


@pytest.mark.parametrize("cls, setter, param, attr",
                         [(SimpleSparkDatasetBuilder, *p) for p in PLAIN]
                         + [(BiasSparkDatasetBuilder, *p) for p in PLAIN + BIAS_PLAIN])
@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
def test_plain_setters_store_the_object_itself(cls, setter, param, attr, by_keyword):
    b = cls()
    value = [1]  # any object, unchecked and not copied
    method = getattr(b, setter)
    assert (method(**{param: value}) if by_keyword else method(value)) is b
    assert getattr(b, attr) is value
    untouched = {k: v for k, v in initial(cls).items() if k != attr}
    assert {k: v for k, v in vars(b).items() if k != attr} == untouched


def test_target_kind_setters_chain():
    b = SimpleSparkDatasetBuilder()
    assert b.set_continuous_target() is b and b.target_categorical is False
    assert b.set_continuous_target().set_categorical_target() is b and b.target_categorical is True


SPLITS = [
    # ratios, expected splits; None means: the very object given
    ((0.6, 0.2, 0.2), None),
    ((0.8, 0.2, 0.0), None),
    ((1, 0, 0), None),  # the integer sum 1 equals 1.0: kept with its integers
    ([0.5, 0.25, 0.25], None),
    ((0.5, 0.5), None),  # the length is build's business
    ((3, 1, 1), (0.6, 0.2, 0.2)),
    ((0.5, 0.3, 0.3), (0.45454545454545453, 0.2727272727272727, 0.2727272727272727)),
    ((0.7, 0.2, 0.1), (0.7000000000000001, 0.20000000000000004, 0.10000000000000002)),
    ([0.5, 0.5, 0.5], (1 / 3, 1 / 3, 1 / 3)),  # a list that needs normalising becomes a tuple
    ((1, 1, 2, 4), (0.125, 0.125, 0.25, 0.5)),
    ((True, True), (0.5, 0.5)),
    ((), ()),  # sums to 0, unequal to 1.0, and nothing to divide
    ((float("nan"), 1.0, 0.0), "nan"),  # a sum that is not a number is unequal
]


@pytest.mark.parametrize("ratios, expected", SPLITS, ids=repr)
def test_split_ratios(ratios, expected):
    b = SimpleSparkDatasetBuilder()
    assert b.add_train_test_valid_splits(ratios, 5) is b
    assert b.random_seed == 5
    if expected is None:
        assert b.splits is ratios
    elif expected == "nan":
        assert type(b.splits) is tuple and all(x != x for x in b.splits)
    else:
        assert type(b.splits) is tuple and b.splits == expected
        assert all(type(x) is float for x in b.splits)


def test_split_defaults():
    b = SimpleSparkDatasetBuilder().add_train_test_valid_splits()
    assert b.splits is SimpleSparkDatasetBuilder.add_train_test_valid_splits.__defaults__[0]
    assert b.splits == (0.6, 0.2, 0.2) and b.random_seed == 2
    seed = object()  # stored whatever it is
    assert b.add_train_test_valid_splits(random_seed=seed).random_seed is seed


@pytest.mark.parametrize("ratios, error, message", [
    ((0, 0, 0), ZeroDivisionError, "division by zero"),
    (5, TypeError, "'int' object is not iterable"),
    (("a", "b"), TypeError, 'unsupported operand type(s) for +: \'int\' and \'str\''),
    (([1], [0]), TypeError, "unsupported operand type(s) for +: 'int' and 'list'"),
])
def test_split_ratio_failures_keep_the_state(ratios, error, message):
    b = SimpleSparkDatasetBuilder().add_train_test_valid_splits((0.6, 0.2, 0.2), 3)
    with pytest.raises(error) as caught:
        b.add_train_test_valid_splits(ratios, 9)
    assert str(caught.value) == message
    assert b.splits == (0.6, 0.2, 0.2) and b.random_seed == 3


# --- feature kinds -------------------------------------------------------------------

KIND_CASES = [
    # setter, given, id list before, own list after (sorted), complement attr, complement after (sorted)
    ("add_continuous_features", ["x"], [], ["x"], "categorical_features", ["y", "z"]),
    ("add_continuous_features", ["x", "x", "y"], [], ["x", "y"], "categorical_features", ["z"]),
    ("add_categorical_features", ["x"], [], ["x"], "continuous_features", ["y", "z"]),
    ("add_categorical_features", ["x", "x"], [], ["x", "x"], "continuous_features", ["y", "z"]),
    ("add_categorical_features", ["x"], ["z"], ["x"], "continuous_features", ["y"]),
    ("add_categorical_features", [], [], [], "continuous_features", ["x", "y", "z"]),
    ("add_continuous_features", [], ["x"], [], "categorical_features", ["y", "z"]),
    ("add_id_features", ["z", "x", "z"], [], ["x", "z", "z"], None, None),
    ("add_date_features", ["y", "x"], [], ["x", "y"], None, None),
]


@pytest.mark.parametrize("setter, given, ids, own, complement, expected", KIND_CASES)
def test_feature_kind_setters(setter, given, ids, own, complement, expected):
    b = SimpleSparkDatasetBuilder().add_feature_names(["x", "y", "z"])
    b.id_features.extend(ids)
    lists = {n: getattr(b, n) for n in LISTS}
    before = {n: list(v) for n, v in lists.items()}
    attr = setter[len("add_"):]
    assert getattr(b, setter)(given) is b
    assert {n: getattr(b, n) for n in LISTS} == lists and all(getattr(b, n) is lists[n] for n in LISTS)
    assert sorted(getattr(b, attr)) == own
    if attr in ("categorical_features", "id_features", "date_features"):
        assert getattr(b, attr) == given  # order and repeats as received
    if complement:
        assert sorted(getattr(b, complement)) == expected
    for name in set(LISTS) - {attr, complement}:
        assert getattr(b, name) == before[name]

    (names, others), = mirel.utils.mutual_exclusion_calls()
    order = {
        "continuous_features": ["categorical_features", "id_features", "date_features"],
        "categorical_features": ["continuous_features", "id_features", "date_features"],
        "id_features": ["continuous_features", "categorical_features", "date_features"],
        "date_features": ["continuous_features", "categorical_features", "id_features"],
    }[attr]
    assert names is getattr(b, attr)
    assert len(others) == 3 and all(o is getattr(b, n) for o, n in zip(others, order))


@pytest.mark.parametrize("setter", ["add_continuous_features", "add_categorical_features", "add_id_features",
                                    "add_date_features"])
@pytest.mark.parametrize("given, error, message", [
    (["q", "x"], DatasetError, "The features {'q'} are not in the set"),
    (None, TypeError, "'NoneType' object is not iterable"),
    ([["x"]], TypeError, "unhashable type: 'list'"),
])
def test_feature_kind_refusals_leave_the_builder_unchanged(setter, given, error, message):
    b = SimpleSparkDatasetBuilder().add_feature_names(["x", "y"])
    b.add_id_features(["y"]).add_categorical_features(["x"])
    mirel.utils.clear_mutual_exclusion_calls()
    before = {n: list(getattr(b, n)) for n in LISTS}
    with pytest.raises(error) as caught:
        getattr(b, setter)(given)
    assert str(caught.value) == message
    assert {n: getattr(b, n) for n in LISTS} == before
    assert mirel.utils.mutual_exclusion_calls() == []


def test_feature_kinds_before_any_feature_names():
    b = SimpleSparkDatasetBuilder()
    with pytest.raises(DatasetError) as caught:
        b.add_categorical_features(["a"])
    assert str(caught.value) == "The features {'a'} are not in the set"
    assert b.add_categorical_features([]) is b and b.continuous_features == []


def test_feature_kind_setter_given_its_own_list():
    b = SimpleSparkDatasetBuilder().add_feature_names(["x", "y", "z"]).add_categorical_features(["x", "y"])
    b.add_categorical_features(b.categorical_features)
    assert b.categorical_features == ["x", "y"] and b.continuous_features == ["z"]
    b.add_continuous_features(b.continuous_features)
    assert b.continuous_features == ["z"] and sorted(b.categorical_features) == ["x", "y"]


def test_feature_kind_setter_when_the_host_refuses():
    b = SimpleSparkDatasetBuilder().add_feature_names(["x", "y", "z"]).add_continuous_features(["x"])
    mirel.utils.set_mutual_exclusion_error(RuntimeError("overlap"))
    with pytest.raises(RuntimeError, match="^overlap$"):
        b.add_categorical_features(["x", "y"])
    # the own list is already replaced, its complement not yet recomputed
    assert b.categorical_features == ["x", "y"]
    assert b.continuous_features == ["x"]


def test_continuous_setters_recompute_from_the_latest_call():
    b = SimpleSparkDatasetBuilder().add_feature_names(["x", "y", "z"])
    b.add_continuous_features(["x"]).add_continuous_features(["y", "z"])
    assert sorted(b.continuous_features) == ["y", "z"] and b.categorical_features == ["x"]
    # the id setter leaves an earlier complement alone
    b.add_id_features(["x"])
    assert b.categorical_features == ["x"]
