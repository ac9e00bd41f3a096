"""The module surface: registration, text signatures, the class without a
constructor, argument errors, and the Connection's members."""
import inspect
import threading

import pytest

import kelvra

FUNCTION_SIGNATURES = [
    ("open", "(path)"),
    ("import_json", "(db_path, json_path)"),
    ("import_json_str", "(db_path, json)"),
    ("import_csv", "(db_path, csv_dir)"),
]

METHOD_SIGNATURES = [
    ("execute", "(self, /, query, limit=0)"),
    ("save", "(self, /)"),
    ("graph_types", "(self, /)"),
    ("schema", "(self, /)"),
]


def test_registration_order():
    public = [name for name in kelvra.__dict__ if not name.startswith("__")]
    assert public == ["Connection", "open", "import_json", "import_json_str", "import_csv"]


@pytest.mark.parametrize("name, signature", FUNCTION_SIGNATURES + METHOD_SIGNATURES)
def test_text_signatures(name, signature):
    owner = kelvra.Connection if (name, signature) in METHOD_SIGNATURES else kelvra
    obj = getattr(owner, name)
    assert str(inspect.signature(obj)) == signature
    # The signature line is not repeated in the prose the host shows.
    assert not obj.__doc__.startswith(name + "(")


def test_connection_class_has_no_constructor_and_no_doc():
    assert kelvra.Connection.__name__ == "Connection"
    assert kelvra.Connection.__module__ == "kelvra"
    assert kelvra.Connection.__doc__ is None
    with pytest.raises(TypeError):
        kelvra.Connection()
    with pytest.raises(TypeError):
        kelvra.Connection.__new__(kelvra.Connection)
    members = {m for m in vars(kelvra.Connection) if not m.startswith("__")}
    assert members == {"node_count", "edge_count", "execute", "save", "graph_types", "schema"}


@pytest.mark.parametrize(
    "function, args, kwargs, param",
    [
        ("open", (1,), {}, "path"),
        ("open", (), {"path": b"x.db"}, "path"),
        ("import_json", (None, "g.json"), {}, "db_path"),
        ("import_json", ("x.db",), {"json_path": 3}, "json_path"),
        ("import_json_str", ("x.db", b"{}"), {}, "json"),
        ("import_csv", ("x.db",), {"csv_dir": 1.5}, "csv_dir"),
    ],
)
def test_argument_type_errors_name_the_parameter(function, args, kwargs, param):
    with pytest.raises(TypeError, match=rf"^{function}\(\) argument '{param}' must be str, not "):
        getattr(kelvra, function)(*args, **kwargs)


@pytest.mark.parametrize(
    "call",
    [
        lambda: kelvra.open(),
        lambda: kelvra.open("a", "b"),
        lambda: kelvra.open(file="a"),
        lambda: kelvra.import_csv("a"),
    ],
)
def test_arity_errors_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_open_in_missing_directory_fails(tmp_path):
    path = tmp_path / "no such dir" / "g.db"
    with pytest.raises(RuntimeError, match="^open failed: "):
        kelvra.open(str(path))
    assert not path.parent.exists()


def test_open_of_a_file_that_is_not_a_database_fails(tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("hello, this is not a database\n" * 300)
    with pytest.raises(RuntimeError, match="^open failed: "):
        kelvra.open(str(path))
    assert path.read_text() == "hello, this is not a database\n" * 300


# Everything below needs an opened Connection.


@pytest.fixture
def conn(empty):
    return empty


def test_fresh_database_counts_and_repr(conn):
    assert conn.node_count == 0
    assert conn.edge_count == 0
    assert repr(conn) == "<kelvra.Connection nodes=0 edges=0>"
    with pytest.raises(AttributeError):
        conn.node_count = 5


@pytest.mark.parametrize(
    "args, kwargs, error, pattern",
    [
        ((1,), {}, TypeError, r"^execute\(\) argument 'query' must be str, not int"),
        (("MATCH (n) RETURN n",), {"limit": "2"}, TypeError, r"^execute\(\) argument 'limit' must be int, not str"),
        (("MATCH (n) RETURN n", 2.0), {}, TypeError, r"^execute\(\) argument 'limit' must be int, not float"),
        (("MATCH (n) RETURN n", -1), {}, OverflowError, None),
        (("MATCH (n) RETURN n",), {"limit": 2**64}, OverflowError, None),
        ((), {"limit": 1}, TypeError, "query"),
    ],
)
def test_execute_argument_errors(conn, args, kwargs, error, pattern):
    with pytest.raises(error, match=pattern):
        conn.execute(*args, **kwargs)


def test_connection_refuses_other_threads(conn):
    calls = {
        "repr": lambda: repr(conn),
        "node_count": lambda: conn.node_count,
        "edge_count": lambda: conn.edge_count,
        "execute": lambda: conn.execute("MATCH (n) RETURN n"),
        "save": conn.save,
        "schema": conn.schema,
        "graph_types": conn.graph_types,
    }
    outcomes = {}

    def worker():
        for name, call in calls.items():
            try:
                call()
                outcomes[name] = None
            except Exception as e:  # noqa: BLE001 - the type is what is checked
                outcomes[name] = e

    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    for name in calls:
        assert isinstance(outcomes[name], RuntimeError), name
        assert "thread" in str(outcomes[name]), name
    # Still usable, and unchanged, on its own thread.
    assert repr(conn) == "<kelvra.Connection nodes=0 edges=0>"
