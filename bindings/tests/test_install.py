"""What a new user does: install the project under a prefix, and run the
README's script with Debian's interpreter against a server; the module is
found in the site directory under the prefix, without the build tree."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from dulo_testing import BUILD_DIR, SOURCE_DIR, Child, Dulo

PYTHON = os.environ.get("DULO_PYTHON", "/usr/bin/python3")


def readme_script():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        readme = f.read()
    section = readme.split("## Python scripts", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.TemporaryDirectory(prefix="dulo_prefix_")
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        subprocess.run([os.environ.get("DULO_CMAKE", "cmake"), "--install", BUILD_DIR,
                        "--prefix", cls.prefix.name, "--component", "python"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        cls.site = os.path.join(cls.prefix.name, os.environ["DULO_INSTALL_DIR"])
        # The project's libraries, as the project's own install puts them.
        libdir = os.path.join(cls.prefix.name, os.environ.get("DULO_INSTALL_LIBDIR", "lib"))
        os.makedirs(libdir, exist_ok=True)
        for name in os.listdir(os.path.join(BUILD_DIR, "lib")):
            if name.startswith("libdulo_core.so"):
                shutil.copy(os.path.join(BUILD_DIR, "lib", name), libdir)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.cleanup()

    def run_python(self, args, **kw):
        env = dict(os.environ)
        env["PYTHONPATH"] = self.site
        env.pop("LD_LIBRARY_PATH", None)
        return subprocess.run([PYTHON] + args, env=env, capture_output=True, text=True, **kw)

    def test_the_installed_module_is_imported_from_the_site_directory(self):
        done = self.run_python(["-c", "import dulo, dulo.sender; print(dulo.__file__)"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(self.site + "/dulo."), done.stdout)

    def test_the_readme_script_prints_analog_values(self):
        script = readme_script()
        self.assertEqual(len(script.splitlines()), 10)
        with Dulo("dulo_Analog_Example_Server Analog0 3 30\n") as server:
            path = os.path.join(server.config_dir.name, "show.py")
            with open(path, "w") as f:
                f.write(script.replace("Analog0@localhost", server.name("Analog0")))
            env = dict(os.environ, PYTHONPATH=self.site, PYTHONUNBUFFERED="1")
            env.pop("LD_LIBRARY_PATH", None)
            with Child([PYTHON, path], env=env) as shown:
                self.assertTrue(shown.wait_for_output(")\n", 10), shown.err())
                number = r"-?\d\.\d+"
                self.assertRegex(shown.out(), r"^Analog0 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})? "
                                              r"\((%s, ){2}%s\)\n" % (number, number))


if __name__ == "__main__":
    unittest.main(verbosity=2)
