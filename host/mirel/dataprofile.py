"""Profiles of a dataset and of its columns."""

from dataclasses import dataclass, field
from enum import Enum
from typing import Any, List, Optional


class FeatureType(Enum):
    Continuous = "continuous"
    Categorical = "categorical"
    Date = "date"
    ID = "id"


@dataclass(kw_only=True)
class FeatureDataProfile:
    feature: str
    condition: Any
    type: FeatureType
    minimum: Any
    maximum: Any
    distinct_values: Any
    missing_values: Any
    missing_values_percentage: Any


@dataclass(kw_only=True)
class DataProfile:
    name: Optional[str]
    hash: Any
    feature_profiles: List[FeatureDataProfile] = field(default_factory=list)

    def add_feature_profile(self, profile: FeatureDataProfile) -> None:
        self.feature_profiles.append(profile)
