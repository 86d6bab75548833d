import functools
import inspect
import json
import types

import pytest

import mirel
from mirel import calculation_handlers as ch
from mirel import config
from mirel.biasparams import BiasParams
from mirel.dataprofile import DataProfile, FeatureDataProfile, FeatureType
from mirel.datasets import (
    AbstractDataset,
    BiasDataset,
    DataBackend,
    DatasetSegment,
    PredictionCache,
    SimpleDataset,
)
from mirel.db import events
from mirel.model import BaseModel
from mirel import utils


class Frame:
    pass


class SubFrame(Frame):
    pass


class Other:
    pass


@pytest.fixture(autouse=True)
def clean_state(monkeypatch):
    monkeypatch.delenv(config.ENV_VAR, raising=False)
    ch.clear_registrations()
    ch.set_registration_hook(None)
    config.reset_config()
    events.clear_events()
    events.set_event_error(None)
    utils.clear_mutual_exclusion_calls()
    utils.set_mutual_exclusion_error(None)
    yield
    ch.clear_registrations()
    ch.set_registration_hook(None)
    config.reset_config()
    events.set_event_error(None)
    utils.set_mutual_exclusion_error(None)


# ---------------------------------------------------------------- registrations


class TestRegistrations:
    def test_decorator_returns_the_function_itself(self):
        def ks(df1, df2):
            return "ks"

        assert ch.proxy_calculation_for_type("ks_2samp", Frame)(ks) is ks

    def test_combined_order_of_both_kinds(self):
        def predictions(model, df):
            pass

        def ks(df1, df2):
            pass

        def handler(expected, new):
            pass

        ch.proxy_calculation_for_type("predictions", Frame)(predictions)
        ch.proxy_calculation_for_type("ks_2samp", Frame)(ks)
        mirel.register_histogram_handler(Frame, handler)

        assert ch.registrations() == [
            ("proxy_calculation_for_type", "predictions", Frame, predictions),
            ("proxy_calculation_for_type", "ks_2samp", Frame, ks),
            ("register_histogram_handler", None, Frame, handler),
        ]

    def test_recorded_when_decorator_is_applied_not_when_made(self):
        def first():
            pass

        def second():
            pass

        deco_first = ch.proxy_calculation_for_type("first", Frame)
        deco_second = ch.proxy_calculation_for_type("second", Frame)
        assert ch.registrations() == []
        deco_second(second)
        deco_first(first)
        assert [r.name for r in ch.registrations()] == ["second", "first"]

    def test_accessor_returns_a_copy(self):
        mirel.register_histogram_handler(Frame, len)
        ch.registrations().clear()
        assert len(ch.registrations()) == 1

    def test_top_level_and_module_function_are_the_same(self):
        assert mirel.register_histogram_handler is ch.register_histogram_handler

    def test_clear(self):
        mirel.register_histogram_handler(Frame, len)
        ch.clear_registrations()
        assert ch.registrations() == []

    @pytest.mark.parametrize(
        "obj, expected",
        [(Frame(), "frame"), (SubFrame(), "frame"), (Other(), "other")],
    )
    def test_calculation_lookup_by_isinstance(self, obj, expected):
        ch.proxy_calculation_for_type("accuracy", Frame)(lambda: "frame")
        ch.proxy_calculation_for_type("accuracy", Other)(lambda: "other")
        ch.proxy_calculation_for_type("true_pos_rate", SubFrame)(lambda: "wrong name")
        assert ch.get_calculation("accuracy", obj)() == expected

    def test_calculation_lookup_latest_wins(self):
        ch.proxy_calculation_for_type("accuracy", Frame)(lambda: "old")
        ch.proxy_calculation_for_type("accuracy", Frame)(lambda: "new")
        assert ch.get_calculation("accuracy", Frame())() == "new"

    @pytest.mark.parametrize("name, obj", [("accuracy", Other()), ("missing", Frame())])
    def test_calculation_lookup_miss(self, name, obj):
        ch.proxy_calculation_for_type("accuracy", Frame)(lambda: None)
        with pytest.raises(LookupError):
            ch.get_calculation(name, obj)

    def test_histogram_lookup_does_not_see_calculations(self):
        ch.proxy_calculation_for_type("histogram", Frame)(lambda: "calc")
        with pytest.raises(LookupError):
            ch.get_histogram_handler(Frame())

        def handler():
            pass

        mirel.register_histogram_handler(Frame, handler)
        assert ch.get_histogram_handler(SubFrame()) is handler
        with pytest.raises(LookupError):
            ch.get_histogram_handler(Other())


class TestRegistrationHook:
    def test_hook_sees_every_stage(self):
        seen = []
        ch.set_registration_hook(lambda *a: seen.append(a))

        def ks():
            pass

        deco = ch.proxy_calculation_for_type("ks_2samp", Frame)
        deco(ks)
        mirel.register_histogram_handler(Frame, len)
        assert seen == [
            ("proxy_calculation_for_type", "ks_2samp", Frame, None),
            ("proxy_calculation_for_type", "ks_2samp", Frame, ks),
            ("register_histogram_handler", None, Frame, len),
        ]

    def test_set_returns_previous(self):
        def hook(*a):
            pass

        assert ch.set_registration_hook(hook) is None
        assert ch.set_registration_hook(None) is hook

    def test_raising_in_factory(self):
        def hook(kind, name, data_type, function):
            if name == "ks_2samp":
                raise RuntimeError("factory")

        ch.set_registration_hook(hook)
        ch.proxy_calculation_for_type("accuracy", Frame)(len)
        with pytest.raises(RuntimeError, match="factory"):
            ch.proxy_calculation_for_type("ks_2samp", Frame)
        assert [r.name for r in ch.registrations()] == ["accuracy"]

    def test_raising_in_decorator(self):
        def hook(kind, name, data_type, function):
            if function is not None:
                raise RuntimeError("decorate")

        ch.set_registration_hook(hook)
        deco = ch.proxy_calculation_for_type("ks_2samp", Frame)
        with pytest.raises(RuntimeError, match="decorate"):
            deco(len)
        assert ch.registrations() == []

    def test_raising_in_histogram_registration(self):
        def hook(kind, name, data_type, function):
            if kind == "register_histogram_handler":
                raise ValueError("histogram")

        ch.set_registration_hook(hook)
        with pytest.raises(ValueError, match="histogram"):
            mirel.register_histogram_handler(Frame, len)
        assert ch.registrations() == []
        with pytest.raises(LookupError):
            ch.get_histogram_handler(Frame())


# ----------------------------------------------------------------- configuration


def make_builder(decorator):
    """A class built like the spark builders: classmethod over the host decorator."""

    class Builder:
        @classmethod
        @decorator
        def dataset(cls, features, label=None, splits=(0.8, 0.2, 0.0), *, name=None):
            """Build a dataset."""
            return {"cls": cls, "features": features, "label": label, "splits": splits, "name": name}

    return Builder


SECTION = config.use_config_section_for_missing_args(section_name="dataset")


def configure(decorator, values):
    if decorator is SECTION:
        config.set_config({"dataset": values})
    else:
        config.set_config(values)


both = pytest.mark.parametrize(
    "decorator", [config.use_config_for_missing_args, SECTION], ids=["top", "section"]
)


@both
class TestConfigFilling:
    def test_defaults_kept_when_nothing_configured(self, decorator):
        builder = make_builder(decorator)
        assert builder.dataset("df") == {
            "cls": builder, "features": "df", "label": None, "splits": (0.8, 0.2, 0.0), "name": None,
        }

    def test_missing_args_filled(self, decorator):
        builder = make_builder(decorator)
        configure(decorator, {"label": "y", "name": "cfg", "splits": (1.0, 0.0, 0.0)})
        result = builder.dataset(features="df")
        assert result["cls"] is builder
        assert (result["label"], result["name"], result["splits"]) == ("y", "cfg", (1.0, 0.0, 0.0))

    @pytest.mark.parametrize(
        "args, kwargs",
        [(("df", "mine"), {"name": None}), (("df",), {"label": "mine", "name": None})],
        ids=["positional", "keyword"],
    )
    def test_passed_args_untouched(self, decorator, args, kwargs):
        builder = make_builder(decorator)
        configure(decorator, {"features": "cfg", "label": "cfg", "name": "cfg"})
        result = builder.dataset(*args, **kwargs)
        assert (result["features"], result["label"], result["name"]) == ("df", "mine", None)

    def test_required_arg_can_come_from_config(self, decorator):
        builder = make_builder(decorator)
        configure(decorator, {"features": "cfg"})
        assert builder.dataset()["features"] == "cfg"

    def test_unknown_keys_ignored(self, decorator):
        builder = make_builder(decorator)
        configure(decorator, {"unknown": 1, "label": "y"})
        assert builder.dataset("df")["label"] == "y"

    def test_config_read_at_call_time(self, decorator):
        builder = make_builder(decorator)
        assert builder.dataset("df")["label"] is None
        configure(decorator, {"label": "late"})
        assert builder.dataset("df")["label"] == "late"

    def test_metadata_kept(self, decorator):
        def dataset(cls, features, label=None, *, name=None) -> dict:
            """Doc."""

        wrapped = decorator(dataset)
        assert wrapped.__wrapped__ is dataset
        assert wrapped.__name__ == "dataset"
        assert wrapped.__doc__ == "Doc."
        assert inspect.signature(wrapped) == inspect.signature(dataset)
        assert str(inspect.signature(classmethod(wrapped).__get__(None, object))) == (
            "(features, label=None, *, name=None) -> dict"
        )

    def test_result_returned_unchanged(self, decorator):
        sentinel = object()
        assert decorator(lambda cls: sentinel)(object) is sentinel

    def test_exception_propagates(self, decorator):
        def boom(cls):
            raise KeyError("boom")

        with pytest.raises(KeyError):
            decorator(boom)(object)


class TestConfigCallShape:
    @pytest.mark.parametrize("decorator", [config.use_config_for_missing_args, SECTION])
    def test_cls_positional_rest_by_name(self, decorator):
        calls = []

        def func(cls, a, b=2, *, c=3):
            pass

        @functools.wraps(func)
        def spy(*args, **kwargs):
            calls.append((args, kwargs))

        configure(decorator, {"b": 20})
        decorator(spy)("CLS", 1, c=30)
        assert calls == [(("CLS",), {"a": 1, "b": 20, "c": 30})]

    def test_positional_only_and_varargs_stay_positional(self):
        calls = []

        def func(x, /, a, *rest, k=None, **extra):
            pass

        @functools.wraps(func)
        def spy(*args, **kwargs):
            calls.append((args, kwargs))

        config.set_config({"k": "cfg", "extra_key": "ignored"})
        wrapped = config.use_config_for_missing_args(spy)
        wrapped(1, 2, 3, 4, z=5)
        wrapped(1, a=2)
        assert calls == [
            ((1, 2, 3, 4), {"k": "cfg", "z": 5}),
            ((1,), {"a": 2, "k": "cfg"}),
        ]

    def test_native_function_like_object(self):
        """Objects that only look like functions to inspect (as compiled ones do)."""

        def template(cls, features, label=None, *, name=None):
            return (cls, features, label, name)

        class NativeFunction:
            __name__ = "dataset"
            __qualname__ = "Builder.dataset"
            __code__ = template.__code__
            __defaults__ = template.__defaults__
            __kwdefaults__ = template.__kwdefaults__
            __annotations__ = {}

            def __call__(self, *args, **kwargs):
                return template(*args, **kwargs)

        native = NativeFunction()
        assert not isinstance(native, types.FunctionType)

        class Builder:
            dataset = classmethod(config.use_config_for_missing_args(native))
            datasets = classmethod(SECTION(native))

        config.set_config({"label": "top", "dataset": {"label": "sec", "name": "n"}})
        assert Builder.dataset("df") == (Builder, "df", "top", None)
        assert Builder.datasets(features="df") == (Builder, "df", "sec", "n")
        assert inspect.signature(Builder.dataset) == inspect.signature(template.__get__(Builder))


class TestConfigStore:
    def test_section_and_top_level_are_separate(self):
        top = config.use_config_for_missing_args(lambda label=None: label)
        section = SECTION(lambda label=None: label)
        config.set_config({"label": "top", "other": {"label": "other"}})
        assert (top(), section()) == ("top", None)
        config.set_config({"dataset": {"label": "sec"}})
        assert (top(), section()) == (None, "sec")

    def test_update_merges_sections(self):
        config.set_config({"a": 1, "dataset": {"label": "y", "name": "n"}})
        config.update_config({"dataset": {"name": "m"}}, b=2)
        assert config.get_config() == {"a": 1, "b": 2, "dataset": {"label": "y", "name": "m"}}

    def test_set_and_get_copy(self):
        source = {"dataset": {"label": "y"}}
        config.set_config(source)
        source["dataset"]["label"] = "changed"
        config.get_config()["dataset"]["label"] = "changed"
        assert config.get_config() == {"dataset": {"label": "y"}}

    def test_env_file_read_lazily_and_after_reset(self, tmp_path, monkeypatch):
        path = tmp_path / "config.json"
        path.write_text(json.dumps({"dataset": {"label": "file"}}))
        monkeypatch.setenv(config.ENV_VAR, str(path))
        section = SECTION(lambda label=None: label)
        assert section() == "file"
        config.set_config({})
        assert section() is None
        config.reset_config()
        assert section() == "file"


# ------------------------------------------------------------ events and utils


class TestEvents:
    def test_records_in_order_by_reference(self):
        first, second = object(), object()
        assert events.handle_event(events.Events.DATASET_CREATED, first) is None
        events.handle_event(events.Events.DATASET_CREATED, second)
        recorded = events.recorded_events()
        assert recorded == [(events.Events.DATASET_CREATED, first), (events.Events.DATASET_CREATED, second)]
        assert recorded[0][1] is first
        recorded.clear()
        assert len(events.recorded_events()) == 2
        events.clear_events()
        assert events.recorded_events() == []

    def test_raising(self):
        payload = object()
        events.set_event_error(RuntimeError("event"))
        with pytest.raises(RuntimeError, match="event"):
            events.handle_event(events.Events.DATASET_CREATED, payload)
        assert events.recorded_events() == [(events.Events.DATASET_CREATED, payload)]
        events.set_event_error(None)
        events.handle_event(events.Events.DATASET_CREATED, payload)


class TestMutualExclusion:
    def test_records_by_reference_and_changes_nothing(self):
        own = ["a", "b"]
        others = [["a"], [], ["c"]]
        assert utils.ensure_mutual_exclusion(own, others) is None
        (call,) = utils.mutual_exclusion_calls()
        assert call[0] is own and call[1] is others
        assert own == ["a", "b"] and others == [["a"], [], ["c"]]
        utils.clear_mutual_exclusion_calls()
        assert utils.mutual_exclusion_calls() == []

    def test_raising(self):
        utils.set_mutual_exclusion_error(ValueError("overlap"))
        with pytest.raises(ValueError, match="overlap"):
            utils.ensure_mutual_exclusion(["a"], [["a"]])
        assert utils.mutual_exclusion_calls() == [(["a"], [["a"]])]
        utils.set_mutual_exclusion_error(None)
        utils.ensure_mutual_exclusion(["a"], [])


# --------------------------------------------------------------------- classes


class Mixin:
    def __init__(self, value):
        self.value = value


@pytest.mark.parametrize("base", [AbstractDataset, SimpleDataset, BiasDataset, PredictionCache])
def test_generic_base_with_plain_mixin(base):
    class Dataset(Mixin, base[Frame, Frame]):
        pass

    a, b = Dataset(1), Dataset(1)
    assert isinstance(a, base) and a.value == 1
    assert a != b and a == a
    assert len({a, b, a}) == 2
    assert hash(a) == object.__hash__(a)


def test_dataset_hierarchy():
    class Dataset(Mixin, BiasDataset[Frame, Frame]):
        pass

    assert isinstance(Dataset(0), SimpleDataset)
    assert isinstance(Dataset(0), AbstractDataset)
    assert not issubclass(SimpleDataset, BiasDataset)


@pytest.mark.parametrize("cls", [AbstractDataset, SimpleDataset, BiasDataset, PredictionCache, BaseModel])
def test_bases_need_no_arguments_and_have_no_abstract_members(cls):
    cls()
    assert not getattr(cls, "__abstractmethods__", None)


def test_enumerations():
    assert [m.name for m in DatasetSegment] == ["ALL", "TRAINING", "VALIDATION", "TESTING"]
    assert {m.name for m in FeatureType} == {"Continuous", "Categorical", "Date", "ID"}
    assert DataBackend.SPARK != DataBackend.PANDAS
    assert events.Events.DATASET_CREATED == events.Events["DATASET_CREATED"]


def test_records():
    profile = DataProfile(name="ds", hash="00ff")
    assert profile.feature_profiles == []
    features = [
        FeatureDataProfile(
            feature=name, condition=None, type=FeatureType.Continuous, minimum=0, maximum=1,
            distinct_values=2, missing_values=0, missing_values_percentage=0.0,
        )
        for name in ("x", "y")
    ]
    for feature in features:
        profile.add_feature_profile(feature)
    assert profile.feature_profiles == features
    assert DataProfile(name="other", hash=None).feature_profiles == []

    params = BiasParams(protected="sex", privileged=["m"])
    assert (params.protected, params.privileged, params.unprivileged) == ("sex", ["m"], None)
    assert BiasParams().negative_outcome_label is None
