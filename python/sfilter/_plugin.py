"""Finding and loading the filter plug-in, once per process."""

from __future__ import annotations

import os
import threading
from pathlib import Path

from . import _host

PLUGIN_FILE_NAME = "sfilter_plugin.so"

_lock = threading.Lock()
_plugin: _host.Plugin | None = None


def plugin_path() -> Path:
    """The plug-in file the package loads.

    In order: the file named by the environment variable ``SFILTER_PLUGIN``;
    the plug-in beside the package; the plug-in the package was built with.
    """
    named = os.environ.get("SFILTER_PLUGIN")
    if named:
        return Path(named)
    beside = Path(__file__).with_name(PLUGIN_FILE_NAME)
    if beside.exists():
        return beside
    return Path(_host.BUILD_PLUGIN_PATH)


def plugin() -> _host.Plugin:
    """The loaded plug-in, loaded on first use. Raises OSError if it cannot be."""
    global _plugin
    if _plugin is None:
        with _lock:
            if _plugin is None:
                path = plugin_path()
                # Only the default plug-in may be computed without
                # (engine/calls/pipelined_sections.h); one named by
                # SFILTER_PLUGIN makes every call itself.
                if not os.environ.get("SFILTER_PLUGIN"):
                    _host.mark_own_plugin(path)
                _plugin = _host.Plugin(path)
    return _plugin
