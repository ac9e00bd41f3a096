"""scripts/check_layers.py: which includes it reports, on small source trees,
and that the repository itself passes."""
import importlib.util
import os

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_spec = importlib.util.spec_from_file_location("check_layers", os.path.join(ROOT, "scripts", "check_layers.py"))
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


@pytest.mark.parametrize(
    "including, header, header_file, offends",
    [
        ("src/model/graph.hpp", "typing/checker.hpp", "src/typing/checker.hpp", True),  # a later folder
        ("src/store/writer.hpp", "runtime/budget.hpp", "src/runtime/budget.hpp", True),
        ("src/syntax/expr.hpp", "types/simple_type.hpp", "src/types/simple_type.hpp", False),  # an earlier one
        ("src/runtime/ltj/join.cpp", "runtime/engine/row.hpp", "src/runtime/engine/row.hpp", False),
        # the inner folders of the runtime are ranked too
        ("src/runtime/engine/row.cpp", "runtime/ltj/join.hpp", "src/runtime/ltj/join.hpp", True),
        # the engine sits below the plan and the executor, the driver above them
        ("src/runtime/engine/row.hpp", "runtime/plan/plan.hpp", "src/runtime/plan/plan.hpp", True),
        ("src/runtime/exec/op.cpp", "runtime/driver/runtime.hpp", "src/runtime/driver/runtime.hpp", True),
        ("src/runtime/driver/runtime.cpp", "runtime/exec/op.hpp", "src/runtime/exec/op.hpp", False),
        ("src/compile.cpp", "optimizer/fold.hpp", "src/optimizer/fold.hpp", False),  # the root of src
        ("src/parser/parser.cpp", "compile.hpp", "src/compile.hpp", True),
        ("python/src/module.cpp", "runtime/dm/execute.hpp", "src/runtime/dm/execute.hpp", False),
        ("python/src/module.cpp", "py_ref.hpp", "python/src/py_ref.hpp", False),  # beside the file
        # found beside the file before the include path
        ("src/model/graph.cpp", "value.hpp", "src/model/value.hpp", False),
        ("src/model/graph.cpp", "generated.inc", None, False),  # in neither tree
    ],
)
def test_include_is_reported_when_it_climbs(tmp_path, including, header, header_file, offends):
    files = {including: f'#include <vector>\n  #  include "{header}"\n'}
    if header_file:
        files[header_file] = ""
    make_tree(tmp_path, files)
    offences = check_layers.check(str(tmp_path))
    if offends:
        assert len(offences) == 1 and offences[0].startswith(f"{including}:2: includes {header} (")
    else:
        assert offences == []


def test_unknown_folder_and_allowed_include(tmp_path, monkeypatch, capsys):
    make_tree(tmp_path, {
        "src/newthing/a.cpp": '#include "support/error.hpp"\n',
        "src/support/error.hpp": "",
        "src/runtime/engine/r.cpp": '#include "runtime/exec/host.hpp"\n',
        "src/runtime/exec/host.hpp": "",
    })
    monkeypatch.setattr(check_layers, "ALLOWED", {
        ("src/runtime/engine/r.cpp", "runtime/exec/host.hpp"),
        ("src/runtime/engine/gone.cpp", "runtime/exec/host.hpp"),
    })
    assert check_layers.check(str(tmp_path)) == [
        "src/newthing/a.cpp:1: includes support/error.hpp (folder newthing has no place in the order)"
    ]
    # An allowed include that no longer exists is named, without failing.
    assert "src/runtime/engine/gone.cpp -> runtime/exec/host.hpp is gone" in capsys.readouterr().out


def test_repository_passes():
    assert check_layers.check(ROOT) == []
