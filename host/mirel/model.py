"""Model base class."""


class BaseModel:
    """Base of the host's models; it defines no members of its own."""
