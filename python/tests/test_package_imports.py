"""The package's modules import one another without a cycle, counting the
imports made inside functions: a module that needs another only lazily
still cannot be understood, or loaded, on its own."""

import ast
from pathlib import Path

import sfilter

PACKAGE = Path(sfilter.__file__).parent


def imported_modules(path: Path) -> set[str]:
    """The package's modules ``path`` imports, anywhere in it."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            if node.module:
                found.add(node.module.split(".")[0])
            else:
                found.update(alias.name for alias in node.names)  # from . import _host
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "import_module":
            # importlib.import_module(".dask", __name__)
            if node.args and isinstance(node.args[0], ast.Constant):
                found.add(str(node.args[0].value).lstrip("."))
    return found


def test_no_module_imports_itself_through_others():
    graph = {path.stem: imported_modules(path) for path in PACKAGE.glob("*.py")}
    graph["__init__"] = set()  # imports everything to export it, and nothing imports it
    for start in graph:
        seen, stack = set(), [(start, [start])]
        while stack:
            module, trail = stack.pop()
            for other in graph.get(module, ()):
                assert other != start, " -> ".join(trail + [other])
                if other not in seen:
                    seen.add(other)
                    stack.append((other, trail + [other]))
