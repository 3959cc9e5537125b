"""The extension module zeroset._core: the binding, the library's own
sources and the command's reader of ledgers (amounts, CSV, TSV and
workbooks, with the options that concern them), compiled together and
optimised (the search is the point)."""

import re
import shlex
import subprocess
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

here = Path(__file__).resolve().parent
root = here.parent
library = root / "src" / "zeroset"
# The command's reader, which Python reads its amounts and ledgers with, and
# its statement core for zeroset.reconcile: the folders of their targets,
# each whole, and the system libraries they link.
reader = ["read", "answer", "options", "reconcile"]
reader_libraries = ["csv", "zip", "pugixml", "uchardet", "freexl"]


def pkg_config(flag, package):
    """What pkg-config says of package for one flag, its words without their
    two-letter prefix (-I, -l)."""
    said = subprocess.run(["pkg-config", flag, package], check=True, capture_output=True, text=True).stdout
    return [word[2:] for word in shlex.split(said)]


# uchardet keeps its header in a folder of its own, which pkg-config names.
pkg_includes = pkg_config("--cflags-only-I", "uchardet")
# The library's lattice engine reduces its bases with fplll.
library_libraries = pkg_config("--libs-only-l", "fplll")
for needed in [library, *(root / "src" / "cli" / name for name in reader)]:
    if not needed.exists():
        raise SystemExit(f"zeroset: the sources are not at {needed}; install from the repository's python/")
# The options' sources say the command's version; the package's is the same.
version = re.search(r'^version = "([^"]+)"', (here / "pyproject.toml").read_text(), re.M)
assert version is not None, "pyproject.toml: no version"

# Every core by default; ZEROSET_BUILD_JOBS=N sets how many.
ParallelCompile("ZEROSET_BUILD_JOBS").install()

# setuptools takes paths relative to this directory only.
sources = ["src/module.cpp"] + sorted(f"../src/zeroset/{p.name}" for p in library.glob("*.cpp"))
sources += sorted(f"../src/cli/{name}/{p.name}" for name in reader for p in (root / "src" / "cli" / name).glob("*.cpp"))

setup(
    ext_modules=[
        Pybind11Extension(
            "zeroset._core",
            sources,
            include_dirs=["../include", *(f"../src/cli/{name}" for name in reader), *pkg_includes],
            libraries=reader_libraries + library_libraries,
            define_macros=[("ZEROSET_VERSION", f'"{version.group(1)}"')],
            cxx_std=20,
            extra_compile_args=["-O3", "-DNDEBUG"],
        )
    ],
)
