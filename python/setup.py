"""The extension module zeroset._core: the binding, the library's own
sources and the command's reader of amounts, compiled together and
optimised (the search is the point)."""

from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

here = Path(__file__).resolve().parent
root = here.parent
library = root / "src" / "zeroset"
# The command's reader of amounts, which Python reads its amounts with.
reader = ["amount.cpp", "text.cpp"]
for needed in [library, *(root / "src" / "cli" / "read" / name for name in reader)]:
    if not needed.exists():
        raise SystemExit(f"zeroset: the sources are not at {needed}; install from the repository's python/")

# Every core by default; ZEROSET_BUILD_JOBS=N sets how many.
ParallelCompile("ZEROSET_BUILD_JOBS").install()

# setuptools takes paths relative to this directory only.
sources = ["src/module.cpp"] + sorted(f"../src/zeroset/{p.name}" for p in library.glob("*.cpp"))
sources += [f"../src/cli/read/{name}" for name in reader]

setup(
    ext_modules=[
        Pybind11Extension(
            "zeroset._core",
            sources,
            include_dirs=["../include", "../src/cli/read"],
            cxx_std=20,
            extra_compile_args=["-O3", "-DNDEBUG"],
        )
    ],
)
