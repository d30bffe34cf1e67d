import ast
import unittest

from live_fakes import PACKAGE


class PackageTest(unittest.TestCase):
    def test_version_file_is_what_the_app_compares(self):
        self.assertEqual((PACKAGE / "VERSION").read_bytes(), b"1.0.0\n")

    def test_runs_on_the_python_of_live_11(self):
        sources = sorted(PACKAGE.glob("*.py"))
        self.assertIn("__init__.py", [source.name for source in sources])
        for source in sources:
            with self.subTest(source.name):
                ast.parse(source.read_text(), str(source), feature_version=(3, 7))


if __name__ == "__main__":
    unittest.main()
