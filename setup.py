"""The extension of zephryn_net: the module's bindings and the address
library's sources, compiled together (pyproject.toml has the rest)."""

import re
from pathlib import Path

import os
import zipfile

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup
from wheel.bdist_wheel import bdist_wheel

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



class FixedModesWheel(bdist_wheel):
    """The wheel with fixed modes on its files, as the .deb packages have
    them: 0644, and 0755 for the extension that is loaded and run. A zip
    records its files' modes, which would otherwise be the builder's (a
    clone made under umask 077 has files of 0600, which other users of an
    installed wheel could not read)."""

    def run(self):
        super().run()
        for name in os.listdir(self.dist_dir):
            if name.endswith(".whl"):
                fix_modes(os.path.join(self.dist_dir, name))


def fix_modes(path):
    with zipfile.ZipFile(path) as old:
        entries = [(info, old.read(info)) for info in old.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as new:
        for info, data in entries:
            mode = 0o755 if info.filename.endswith(".so") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            new.writestr(info, data)


# The sources compiled side by side (ZEPHRYN_BUILD_JOBS, or one a core).
ParallelCompile("ZEPHRYN_BUILD_JOBS").install()
# Objects and the staged package under build/python, beside CMake's trees.
setup(version=version, ext_modules=[core], cmdclass={"bdist_wheel": FixedModesWheel},
      options={"build": {"build_base": "build/python"},
               "bdist_wheel": {"bdist_dir": "build/python/wheel"}})
