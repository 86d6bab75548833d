"""Persistence layer of the host; only the event hook is provided."""
