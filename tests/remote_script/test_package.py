import ast
import builtins
import sys
import unittest

from live_fakes import PACKAGE

# Every name the script takes from outside itself, each one there in Python
# 3.7's standard library (Live 11) or handed over by Live. A name missing here
# must be looked up in the 3.7 documentation before it is added.
KNOWN_IN_PYTHON_3_7 = {
    "_Framework.ControlSurface": {"ControlSurface"},
    "collections": {"deque"},
    "importlib": {"reload"},
    "ipaddress": {"ip_address"},
    "Live": {"Base"},
    "math": {"isfinite"},
    "socket": {"socket", "AF_INET", "SOCK_DGRAM"},
    "struct": {"pack", "unpack", "error"},
    "sys": {"modules"},
    "time": {"monotonic"},
    "traceback": {"format_exc"},
}
BUILTINS_AFTER_PYTHON_3_7 = {"aiter", "anext", "EncodingWarning", "ExceptionGroup",
                             "BaseExceptionGroup", "PythonFinalizationError"}


def names_from_outside(tree):
    """(module, name) for every name the module imports or reads off an
    imported module, and the builtins it uses; relative imports are its own."""
    modules = {}
    used = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                modules[alias.asname or alias.name] = alias.name
                used.add((alias.name, None))
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            used.update((node.module, alias.name) for alias in node.names)
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) \
                and node.value.id in modules:
            used.add((modules[node.value.id], node.attr))
        elif isinstance(node, ast.Name) and (hasattr(builtins, node.id)
                                             or node.id in BUILTINS_AFTER_PYTHON_3_7):
            used.add(("builtins", node.id))
    return used


class PackageTest(unittest.TestCase):
    def test_version_file_is_what_the_app_compares(self):
        self.assertEqual((PACKAGE / "VERSION").read_bytes(), b"1.2.0\n")

    def test_runs_on_the_python_of_live_11(self):
        # Python 3.8 and later can parse as 3.7 would; 3.7 itself parses as 3.7.
        grammar = {"feature_version": (3, 7)} if sys.version_info >= (3, 8) else {}
        sources = sorted(PACKAGE.glob("*.py"))
        self.assertIn("__init__.py", [source.name for source in sources])
        for source in sources:
            with self.subTest(source.name):
                tree = ast.parse(source.read_text(), str(source), **grammar)
                for module, name in sorted(names_from_outside(tree), key=str):
                    if module == "builtins":
                        self.assertNotIn(name, BUILTINS_AFTER_PYTHON_3_7)
                    else:
                        self.assertIn(module, KNOWN_IN_PYTHON_3_7)
                        if name is not None:
                            self.assertIn(name, KNOWN_IN_PYTHON_3_7[module], module)

    def test_the_check_sees_what_3_7_lacks(self):
        newer = {
            "a module function": ("import math\nmath.prod([1])\n", ("math", "prod")),
            "an imported name": ("from functools import cached_property\n", ("functools", "cached_property")),
            "a module": ("import graphlib\n", ("graphlib", None)),
            "a module under another name": ("import shlex as s\ns.join([])\n", ("shlex", "join")),
            "a builtin": ("anext(x)\n", ("builtins", "anext")),
        }
        for case, (text, expected) in newer.items():
            with self.subTest(case):
                self.assertIn(expected, names_from_outside(ast.parse(text)))


if __name__ == "__main__":
    unittest.main()
