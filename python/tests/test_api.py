"""What help() and a type checker see, and how the exceptions relate."""

import ast
import doctest
import re
import inspect
import pathlib

import pytest

import zeroset
from zeroset import _core


@pytest.mark.parametrize("function", [zeroset.find, zeroset.match, zeroset.reconcile])
def test_help_explains_every_parameter(function) -> None:
    doc = inspect.getdoc(function)
    assert doc
    for name in inspect.signature(function).parameters:
        assert re.search(rf"(?<![\w.]){name}\b", doc), name


def test_the_examples_in_help_run() -> None:
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder().find(zeroset.find, globs={"zeroset": zeroset}):
        runner.run(test)
    assert runner.tries >= 2
    assert runner.failures == 0


def test_the_stub_declares_what_the_module_has() -> None:
    stub = ast.parse(pathlib.Path(zeroset.__file__).with_name("_core.pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    declared |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    public = {name for name in dir(_core) if not name.startswith("_")}
    assert declared == public


def test_the_stub_gives_finds_parameters_in_order() -> None:
    stub = ast.parse(pathlib.Path(zeroset.__file__).with_name("_core.pyi").read_text())
    (find,) = [node for node in stub.body if isinstance(node, ast.FunctionDef) and node.name == "find"]
    stub_names = [a.arg for a in find.args.args]
    # pybind11 writes the signature as the first line of the docstring; a
    # type such as Optional[Tuple[int, int]] holds commas of its own.
    signature = _core.find.__doc__.splitlines()[0]
    parameters = signature[signature.index("(") + 1 : signature.rindex(") ->")]
    while re.search(r"\[[^\[\]]*\]", parameters):
        parameters = re.sub(r"\[[^\[\]]*\]", "", parameters)
    assert [part.split(":")[0].strip() for part in parameters.split(",")] == stub_names


def test_the_package_is_marked_typed() -> None:
    assert pathlib.Path(zeroset.__file__).with_name("py.typed").exists()


@pytest.mark.parametrize(
    "exception,bases",
    [(zeroset.Error, (ValueError,)), (zeroset.OutOfMemoryError, (zeroset.Error, ValueError, MemoryError))],
)
def test_the_exceptions_are_standard_ones(exception, bases) -> None:
    for base in bases:
        assert issubclass(exception, base)


def test_result_proven_follows_the_status() -> None:
    assert zeroset.find([1, -1]).proven
    assert zeroset.find([1, 2]).proven
