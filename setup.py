"""The extension of zephryn_net: the module's bindings and the address
library's sources, compiled together (pyproject.toml has the rest)."""

import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

root = Path(__file__).resolve().parent
# One version for everything the project ships: its CMake project's.
version = re.search(
    r"project\(zephryn-sam3-worker\s+VERSION\s+([0-9.]+)",
    (root / "CMakeLists.txt").read_text(),
).group(1)

sources = sorted(str(p.relative_to(root)) for p in (root / "python" / "src").glob("*.cpp"))
sources += sorted(str(p.relative_to(root)) for p in (root / "net" / "src").glob("*.cpp"))

core = Pybind11Extension(
    "zephryn_net._core",
    sources,
    include_dirs=["net/include"],
    define_macros=[("ZEPHRYN_VERSION", f'"{version}"')],
    # No path of the build's folder in the module, so that a release is
    # the same bytes wherever it is built.
    extra_compile_args=["-std=c++23", "-O2", "-Wall", "-Wextra", "-fvisibility=hidden",
                        f"-ffile-prefix-map={root}=."],
)

# The sources compiled side by side (ZEPHRYN_BUILD_JOBS, or one a core).
ParallelCompile("ZEPHRYN_BUILD_JOBS").install()
# Objects and the staged package under build/python, beside CMake's trees.
setup(version=version, ext_modules=[core],
      options={"build": {"build_base": "build/python"},
               "bdist_wheel": {"bdist_dir": "build/python/wheel"}})
