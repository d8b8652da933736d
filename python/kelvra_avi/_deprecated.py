"""Old names kept for one release: keywords and attributes that were
renamed, each use warning with a DeprecationWarning that points at the
caller's line."""
from __future__ import annotations

import functools
import warnings
from typing import Any, Callable, TypeVar

_F = TypeVar("_F", bound=Callable[..., Any])


def _callable_name(func: Callable[..., Any]) -> str:
    """"add_stream", or "StreamInfo" for a class's __init__."""
    qualname = getattr(func, "__qualname__", getattr(func, "__name__", "?"))
    if qualname.endswith(".__init__"):
        return qualname[:-len(".__init__")].rsplit(".", 1)[-1]
    return qualname.rsplit(".", 1)[-1]


def take_renamed(name: str, kwargs: dict[str, Any], renames: dict[str, str],
                 stacklevel: int) -> None:
    """Moves each old keyword in kwargs to its new name, in place, with a
    DeprecationWarning; both names given is a TypeError. `stacklevel`
    counts from the caller of this function, as for warnings.warn."""
    for old, new in renames.items():
        if old not in kwargs:
            continue
        if new in kwargs:
            raise TypeError(f"{name}() got both the keyword {new!r} and its old name {old!r}")
        warnings.warn(f"{name}(): the keyword {old!r} is deprecated, use {new!r}",
                      DeprecationWarning, stacklevel=stacklevel + 1)
        kwargs[new] = kwargs.pop(old)


def renamed_keywords(**renames: str) -> Callable[[_F], _F]:
    """Decorates a function whose keywords were renamed (old="new"): the
    old keyword still works, with a DeprecationWarning."""
    def decorate(func: _F) -> _F:
        name = _callable_name(func)

        @functools.wraps(func)
        def wrapper(*args: Any, **kwargs: Any) -> Any:
            take_renamed(name, kwargs, renames, stacklevel=2)
            return func(*args, **kwargs)
        return wrapper  # type: ignore[return-value]
    return decorate


def warn_attribute(obj: object, old: str, new: str) -> None:
    """The DeprecationWarning for reading an attribute by its old name, from
    a property of that name (the warning points at the property's caller)."""
    warnings.warn(f"{type(obj).__name__}.{old} is deprecated, use .{new}",
                  DeprecationWarning, stacklevel=3)
