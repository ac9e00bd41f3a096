"""Safety of the database file: one connection holds a file for its whole
life (against this process, other processes and forked children), a save
killed at any moment leaves the database whole and blocks no later save, and
files that are not regular files are refused rather than waited on or read
without end. Anything that could hang runs in a child process with a hard
timeout."""
import gc
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import kelvra

from conftest import SMALL_GRAPH

TIMEOUT = 60


def run_script(code, *args, timeout=TIMEOUT):
    """Runs Python code in a fresh interpreter that imports the same module."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True, timeout=timeout
    )


def open_in_child(path):
    """What open(path) gives in another process: "ok <nodes>" or the error text."""
    out = run_script(
        """
        import sys, kelvra
        try:
            c = kelvra.open(sys.argv[1])
            print("ok", c.node_count)
        except RuntimeError as e:
            print(e)
        """,
        path,
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.strip(), out.stderr


def in_use(path):
    return f"{path} is already open in another connection"


def write_csv_dir(directory):
    directory.mkdir()
    (directory / "spanner_import_config.json").write_text(
        json.dumps({"files": [{"path": "Person.csv", "columns": {"vid": "STRING"}}]})
    )
    (directory / "Person.csv").write_text("vid\nann\n")
    return str(directory)


def temp_leftovers(path):
    base = os.path.basename(path)
    pattern = re.compile(re.escape(base) + r"\.\d+-\d+\.(saving|tmp|creating)$")
    return [n for n in os.listdir(os.path.dirname(path)) if pattern.match(n)]


# ---- one connection per file ----


def test_second_open_is_refused_here_and_in_another_process(small, small_db):
    with pytest.raises(RuntimeError) as raised:
        kelvra.open(small_db)
    assert str(raised.value) == "open failed: " + in_use(small_db)
    assert open_in_child(small_db)[0] == "open failed: " + in_use(small_db)
    # Graph-type statements of the holder still reach the file intact.
    small.execute("CREATE GRAPH TYPE T AS { (:Person), (:City) }")
    small.execute("INSERT (:City {name: 'Rome'})")
    small.save()
    # The lock went over to the file the save put in place.
    assert open_in_child(small_db)[0] == "open failed: " + in_use(small_db)
    with pytest.raises(RuntimeError, match="already open in another connection"):
        kelvra.open(small_db)
    small.save()
    assert open_in_child(small_db)[0] == "open failed: " + in_use(small_db)


def test_lock_is_released_when_the_connection_goes(small_db):
    conn = kelvra.open(small_db)
    conn.execute("INSERT (:City {name: 'Rome'})")
    conn.save()
    del conn
    gc.collect()
    assert open_in_child(small_db)[0] == "ok 6"
    again = kelvra.open(small_db)
    assert again.execute("MATCH (c:City) RETURN c.name AS n ORDER BY n") == [{"n": "Oslo"}, {"n": "Rome"}]


@pytest.mark.parametrize("kind", ["json_str", "json", "csv"])
def test_import_onto_an_open_path_fails_at_once(small, small_db, tmp_path, kind):
    doc = tmp_path / "doc.json"
    doc.write_text(json.dumps(SMALL_GRAPH))
    before = open(small_db, "rb").read()
    listing = sorted(os.listdir(tmp_path))
    call = {
        "json_str": lambda: kelvra.import_json_str(small_db, "not even json"),
        "json": lambda: kelvra.import_json(small_db, str(doc)),
        "csv": lambda: kelvra.import_csv(small_db, str(tmp_path / "no such dir")),
    }[kind]
    with pytest.raises(RuntimeError) as raised:
        call()
    # Refused before the source is read: the load's own error never shows.
    assert str(raised.value) == "save: I/O error: " + in_use(small_db)
    assert open(small_db, "rb").read() == before
    assert sorted(os.listdir(tmp_path)) == listing
    assert small.execute("MATCH (n) RETURN count(*) AS c") == [{"c": 5}]


FORK_SCRIPT = """
    import gc, os, sys, kelvra
    path = sys.argv[1]
    conn = kelvra.open(path)
    pid = os.fork()
    if pid == 0:
        out = []
        for use in (lambda: conn.execute("MATCH (n) RETURN n"), conn.save, lambda: conn.node_count):
            try:
                use()
                out.append("used")
            except RuntimeError as e:
                out.append(str(e))
        try:
            kelvra.open(path)
            out.append("opened")
        except RuntimeError as e:
            out.append(str(e))
        print("\\n".join(out), flush=True)
        # A child that drops its copy must not release the parent's hold.
        del conn
        gc.collect()
        os._exit(0)
    os.waitpid(pid, 0)
    try:
        kelvra.open(path)
        print("parent reopened")
    except RuntimeError as e:
        print("parent:", e)
    print("parent rows", len(conn.execute("MATCH (n) RETURN n")))
    conn.save()
    print("parent saved")
"""


def test_forked_child_cannot_use_the_connection(small_db):
    out = run_script(FORK_SCRIPT, small_db)
    assert out.returncode == 0, out.stderr
    refused = "kelvra.Connection can only be used in the process that opened it"
    assert out.stdout.splitlines() == [
        refused,
        refused,
        refused,
        "open failed: " + in_use(small_db),
        "parent: open failed: " + in_use(small_db),
        "parent rows 5",
        "parent saved",
    ]


# ---- saves killed midway ----

SAVER_SCRIPT = """
    import sys, kelvra
    conn = kelvra.open(sys.argv[1])
    conn.execute("INSERT (:Extra {n: 1})")
    print("ready", flush=True)
    while True:
        conn.save()
"""


def big_graph(nodes):
    return {
        "nodes": [{"id": f"n{i}", "labels": ["P"], "props": {"i": i, "s": "x" * 40}} for i in range(nodes)],
        "edges": [
            {"id": f"e{i}", "labels": ["E"], "endpoints": [f"n{i}", f"n{(i * 7) % nodes}"], "directionality": "->",
             "props": {}}
            for i in range(nodes)
        ],
    }


def test_killed_saves_leave_the_database_whole_and_block_nothing(tmp_path):
    path = str(tmp_path / "big.db")
    kelvra.import_json_str(path, json.dumps(big_graph(20000)))
    count = 20000
    for delay in (0.0, 0.01, 0.05, 0.2):
        child = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(SAVER_SCRIPT), path], stdout=subprocess.PIPE, text=True
        )
        try:
            assert child.stdout.readline().strip() == "ready"
            deadline = time.monotonic() + TIMEOUT
            while not temp_leftovers(path):
                assert time.monotonic() < deadline, "no save started"
                time.sleep(0.001)
            time.sleep(delay)
        finally:
            child.kill()
            child.wait(timeout=TIMEOUT)
        assert child.returncode == -signal.SIGKILL
        # The database is the old or the new file, never a mix; the leftover
        # goes at the next open and the next save succeeds.
        conn = kelvra.open(path)
        assert conn.node_count in (count, count + 1)
        count = conn.node_count
        assert conn.execute("MATCH (n:P) RETURN count(*) AS c") == [{"c": 20000}]
        assert temp_leftovers(path) == []
        conn.save()
        del conn
        gc.collect()
    assert kelvra.open(path).node_count == count


def test_leftover_temporary_files_block_no_save(small, small_db):
    leftovers = [small_db + ".4242-17.saving", small_db + ".tmp", small_db + ".ltj.tmp"]
    for name in leftovers[:2]:
        with open(name, "wb") as f:
            f.write(b"left over")
    os.mkfifo(leftovers[2])
    small.execute("INSERT (:City {name: 'Rome'})")
    small.save()
    # Files of the save's own naming are removed; others are left alone.
    assert not os.path.exists(leftovers[0])
    assert open(leftovers[1], "rb").read() == b"left over"
    assert temp_leftovers(small_db) == []


# ---- files that are not regular files ----


def open_with_side_file(db, side, make):
    make(side)
    out = run_script(
        """
        import resource, sys, kelvra
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        c = kelvra.open(sys.argv[1])
        print("ok", len(c.execute("MATCH (a)-[e]->(b) RETURN e")))
        """,
        db,
        timeout=30,
    )
    return out


@pytest.mark.parametrize(
    "suffix, make, warning",
    [
        (".ltj", os.mkfifo, None),
        (".ltj.tmp", os.mkfifo, None),
        (".vec.emb", os.mkfifo, "warning: vector sidecar `{side}`: not a regular file"),
        (".vec.emb", lambda p: os.symlink("/dev/zero", p), "warning: vector sidecar `{side}`: not a regular file"),
        (".ltj", lambda p: os.symlink("/dev/zero", p), None),
        # Far larger than memory, and sparse: found bad by its header alone.
        (".vec.emb", lambda p: (open(p, "wb").close(), os.truncate(p, 64 << 30)),
         "warning: vector sidecar `{side}`: {side}: not a Kelvra vector sidecar (bad magic)"),
    ],
)
def test_side_files_that_are_not_regular_files_are_ignored(small_db, suffix, make, warning):
    side = small_db + suffix
    if os.path.exists(side):
        os.remove(side)  # the import's own triple index file
    out = open_with_side_file(small_db, side, make)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok 3"
    if warning is not None:
        assert warning.format(side=side) in out.stderr.splitlines()


@pytest.mark.parametrize(
    "make",
    [os.mkfifo, lambda p: os.symlink("/dev/zero", p), lambda p: (open(p, "wb").close(), os.truncate(p, 64 << 30))],
    ids=["fifo", "dev-zero", "sparse"],
)
def test_a_key_file_that_is_not_one_is_ignored_by_a_lookup(small_db, make):
    make(small_db + ".kai")
    out = run_script(
        """
        import resource, sys, kelvra
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        c = kelvra.open(sys.argv[1])
        print("ok", c.execute("MATCH (n:Person WHERE n.age = 41) RETURN n.name AS name"))
        """,
        small_db,
        timeout=30,
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok [{'name': 'Bob'}]"


def test_database_path_that_is_not_a_regular_file(tmp_path):
    fifo = str(tmp_path / "pipe.db")
    os.mkfifo(fifo)
    assert open_in_child(fifo)[0] == f"open failed: {fifo} is not a regular file"
    device = str(tmp_path / "zero.db")
    os.symlink("/dev/zero", device)
    assert open_in_child(device)[0] == f"open failed: {device} is not a regular file"


def test_dangling_symlink_and_empty_path_messages(tmp_path, monkeypatch):
    link = str(tmp_path / "link.db")
    os.symlink(str(tmp_path / "missing" / "target.db"), link)
    with pytest.raises(RuntimeError) as raised:
        kelvra.open(link)
    assert str(raised.value) == f"open failed: cannot create {link}: it is a symbolic link to a missing file"

    monkeypatch.chdir(tmp_path)
    listing = sorted(os.listdir(tmp_path))
    with pytest.raises(RuntimeError) as raised:
        kelvra.open("")
    assert str(raised.value) == "open failed: the path is empty"
    for call in (
        lambda: kelvra.import_json_str("", json.dumps(SMALL_GRAPH)),
        lambda: kelvra.import_json("", "doc.json"),
        lambda: kelvra.import_csv("", "csv"),
    ):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == "save: I/O error: the database path is empty"
    assert sorted(os.listdir(tmp_path)) == listing


# ---- import inputs that are not regular files ----

IMPORT_SCRIPT = """
    import resource, sys, kelvra
    # A read without end must fail here, not take the machine's memory.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    kind, db, source = sys.argv[1:]
    try:
        (kelvra.import_json if kind == "json" else kelvra.import_csv)(db, source)
        print("imported")
    except (RuntimeError, MemoryError) as e:
        print(type(e).__name__, e)
"""


def csv_dir_naming(directory, config=None, node_file="Person.csv"):
    """A CSV directory whose configuration (or, when given, the thing at its
    configuration's place) names `node_file`."""
    directory.mkdir()
    if config is None:
        (directory / "spanner_import_config.json").write_text(
            json.dumps({"files": [{"path": node_file, "columns": {"vid": "STRING"}}]})
        )
    else:
        config(str(directory / "spanner_import_config.json"))
    return directory


def fifo_at(path):
    os.mkfifo(path)
    return path


def zero_at(path):
    os.symlink("/dev/zero", path)
    return path


@pytest.mark.parametrize(
    "kind, make",
    [
        ("json", lambda d: fifo_at(str(d / "pipe.json"))),
        ("json", lambda d: "/dev/zero"),
        ("json", lambda d: str(d)),
        ("csv", lambda d: str(csv_dir_naming(d / "csv", config=fifo_at)) + "/spanner_import_config.json"),
        ("csv", lambda d: str(csv_dir_naming(d / "csv", config=zero_at)) + "/spanner_import_config.json"),
        ("csv", lambda d: fifo_at(str(csv_dir_naming(d / "csv") / "Person.csv"))),
        ("csv", lambda d: str(csv_dir_naming(d / "csv", node_file="/dev/zero")) and "/dev/zero"),
    ],
)
def test_import_inputs_that_are_not_regular_files_are_refused_at_once(tmp_path, kind, make):
    refused = make(tmp_path)
    source = str(tmp_path / "csv") if kind == "csv" else refused
    db = str(tmp_path / "g.db")
    started = time.monotonic()
    out = run_script(IMPORT_SCRIPT, kind, db, source, timeout=30)
    assert out.returncode == 0, out.stderr
    prefix = "load json: I/O error: " if kind == "json" else "load csv: "
    assert out.stdout.strip() == f"RuntimeError {prefix}{refused} is not a regular file"
    assert time.monotonic() - started < 20
    assert not os.path.exists(db)


# ---- creations killed midway ----

CREATOR_SCRIPT = """
    import sys, kelvra
    print("ready", flush=True)
    kelvra.import_json_str(sys.argv[1], sys.stdin.read())
"""


def dead_pid():
    """The process id of a process that has ended."""
    child = subprocess.Popen([sys.executable, "-c", "pass"])
    child.wait(timeout=TIMEOUT)
    return child.pid


def test_leftovers_of_killed_creations_go_at_the_next_open_or_creation(tmp_path):
    path = str(tmp_path / "big.db")
    doc = json.dumps(big_graph(50000))
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(CREATOR_SCRIPT), path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        child.stdin.write(doc)
        child.stdin.close()
        deadline = time.monotonic() + TIMEOUT
        while not temp_leftovers(path):
            assert time.monotonic() < deadline, "no creation started"
            time.sleep(0.001)
    finally:
        child.kill()
        child.wait(timeout=TIMEOUT)
    assert child.returncode == -signal.SIGKILL
    killed = temp_leftovers(path)
    assert len(killed) == 1 and killed[0].endswith(".creating")
    assert not os.path.exists(path)

    # A creation of a live writer (this process) stays; dead writers' files go.
    live = f"{path}.{os.getpid()}-1.creating"
    dead = f"{path}.{dead_pid()}-2.creating"
    for name in (live, dead):
        open(name, "wb").close()
    kelvra.import_json_str(path, json.dumps(SMALL_GRAPH))
    assert temp_leftovers(path) == [os.path.basename(live)]

    # At an open, the same.
    open(dead, "wb").close()
    os.remove(live)
    kelvra.open(path)
    assert temp_leftovers(path) == []


# ---- messages name the path given ----


@pytest.mark.parametrize(
    "case, cause",
    [
        ("missing parent", "No such file or directory (os error 2)"),
        ("symbolic link loop", "Too many levels of symbolic links (os error 40)"),
        ("directory", "Is a directory (os error 21)"),
    ],
)
def test_a_path_that_cannot_take_a_database_is_named_with_its_cause(tmp_path, case, cause):
    target = str(tmp_path / "g.db")
    if case == "missing parent":
        target = str(tmp_path / "no dir" / "g.db")
    elif case == "symbolic link loop":
        os.symlink(str(tmp_path / "other.db"), target)
        os.symlink(target, str(tmp_path / "other.db"))
    else:
        os.mkdir(target)
    doc = tmp_path / "doc.json"
    doc.write_text(json.dumps(SMALL_GRAPH))
    csv = write_csv_dir(tmp_path / "csv")
    listing = sorted(os.listdir(tmp_path))
    calls = {
        "open": (lambda: kelvra.open(target), "open failed: "),
        "import_json": (lambda: kelvra.import_json(target, str(doc)), "save: I/O error: "),
        "import_json_str": (lambda: kelvra.import_json_str(target, json.dumps(SMALL_GRAPH)), "save: I/O error: "),
        "import_csv": (lambda: kelvra.import_csv(target, csv), "save: I/O error: "),
    }
    # Opening a directory fails at the open, not at a create.
    verb = {"open": "open"} if case == "directory" else {}
    for name, (call, prefix) in calls.items():
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == f"{prefix}cannot {verb.get(name, 'create')} {target}: {cause}", name
    assert sorted(os.listdir(tmp_path)) == listing


def test_a_save_into_a_directory_gone_names_the_database(tmp_path):
    directory = tmp_path / "d"
    directory.mkdir()
    path = str(directory / "g.db")
    kelvra.import_json_str(path, json.dumps(SMALL_GRAPH))
    conn = kelvra.open(path)
    conn.execute("INSERT (:City {name: 'Rome'})")
    for name in os.listdir(directory):
        os.remove(directory / name)
    directory.rmdir()
    with pytest.raises(RuntimeError) as raised:
        conn.save()
    assert str(raised.value).endswith(f"cannot save {path}: No such file or directory (os error 2)")
