"""The extension module zeroset._core: the binding and the library's own
sources, compiled together and optimised (the search is the point)."""

from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

here = Path(__file__).resolve().parent
root = here.parent
library = root / "src" / "zeroset"
if not library.is_dir():
    raise SystemExit(f"zeroset: the library's sources are not at {library}; install from the repository's python/")

# Every core by default; ZEROSET_BUILD_JOBS=N sets how many.
ParallelCompile("ZEROSET_BUILD_JOBS").install()

# setuptools takes paths relative to this directory only.
sources = ["src/module.cpp"] + sorted(f"../src/zeroset/{p.name}" for p in library.glob("*.cpp"))

setup(
    ext_modules=[
        Pybind11Extension(
            "zeroset._core",
            sources,
            include_dirs=["../include"],
            cxx_std=20,
            extra_compile_args=["-O3", "-DNDEBUG"],
        )
    ],
)
