"""sfilter: a bit-exact single-precision IIR filter (direct-form I) for NumPy.

Every output matches, bit for bit, a fixed-order binary32 direct-form I
filter. The filtering runs in the sfilter plug-in, called through its host
library; this package turns NumPy arrays into the plug-in's inputs and its
outputs back into NumPy arrays.

* :func:`call` -- one plug-in call, histories and positions in the caller's hands;
* :class:`Filter` -- a filter (b, a) or cascade (sos) that keeps its state from block to block;
* :func:`lfilter`, :func:`sosfilt` -- the ``scipy.signal`` calling conventions, from rest or a state;
* :func:`filtfilt`, :func:`sosfiltfilt` -- zero phase, forward and backward, by a stated sequence of binary32 steps;
* :func:`state_from_past`, :func:`steady_state` -- known starting states;
* :func:`response` -- the response of the binary32 coefficients and of the binary32 arithmetic;
* :class:`State` -- a filter's state, saved and loaded in the ``sfilter filter`` state file;
* :func:`sfilter.dask.lfilter`, :func:`sfilter.dask.sosfilt` -- dask arrays, channel groups in parallel;
* :func:`compare` -- two signals compared bit for bit, in units in the last place;
* :func:`load_signal`, :func:`save_signal` -- test-vector files: hex text, pattern files, C arrays, CSV, .mat;
* :func:`profile_coefficients`, :func:`sos_from_profile` -- SciPy's sos in a firmware library's coefficient layout, and back;
* :func:`explain` -- which firmware filter, or which mistake, a device's output shows;
* ``profile=`` on :func:`lfilter`, :func:`sosfilt`, :class:`Filter` and dask, :func:`profile_names`, :class:`ProfileState` -- kernel profiles of embedded libraries.
"""

from ._call import CallResult, call
from ._compare import Comparison, Difference, compare
from ._explain import Candidate, Explanation, explain
from ._host import CallRefused
from ._filtfilt import filtfilt, sosfiltfilt
from ._known_states import state_from_past, steady_state
from ._lfilter import lfilter, sosfilt
from ._plugin import plugin_path
from ._profile_layouts import ProfileCoefficients, profile_coefficients, sos_from_profile
from ._profiles import ProfileFilter, ProfileState, profile_names
from ._response import Response, response
from ._signal_files import load_signal, save_signal
from ._stability import NonFiniteOutputWarning, StabilityWarning
from ._state import SectionState, State
from .streaming import Filter

__all__ = ["CallRefused", "CallResult", "Candidate", "Comparison", "Difference", "Explanation", "Filter",
           "NonFiniteOutputWarning", "ProfileCoefficients", "ProfileFilter", "ProfileState", "Response",
           "SectionState", "StabilityWarning", "State", "call", "compare", "explain", "filtfilt", "lfilter",
           "load_signal", "plugin_path", "profile_coefficients", "profile_names", "response", "save_signal",
           "sos_from_profile", "sosfilt", "sosfiltfilt", "state_from_past", "steady_state"]
from ._version import __version__


def __getattr__(name):
    # sfilter.dask imports dask, which takes a while: only when asked for.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
