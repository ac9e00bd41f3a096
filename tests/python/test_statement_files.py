"""Runs the statement files under tests/statements through the module.

Each file starts from a path where no database exists and is a sequence of
blocks separated by blank lines; a line starting with '#' is a comment.

    import json              the rest of the block is a JSON graph document,
                             imported with import_json_str (only before the
                             database is opened)
    statement ok             the rest of the block is one statement that must
                             succeed; its result is not checked
    statement error TEXT     the statement must raise; TEXT must occur in
                             "<exception type>: <message>"
    query [rowsort]          the statement's text, then a line "----", then
                             one Python literal per expected row; "rowsort"
                             compares the rows as a multiset, otherwise in
                             order. No line after "----" means no rows.
    save                     Connection.save()
    reopen                   drops the connection and opens the file again
    env NAME=VALUE           sets an environment variable until the end of
                             the file (an empty VALUE removes it)
    plan                     after a query block: the query runs with
                             KELVRA_DEBUG_PLAN set, and each further line of
                             this block must occur, in order, in a line of
                             the plan it printed (the operator tree that ran,
                             with its routes and row counts); one line of the
                             print matches at most one expected line, and
                             " ... " in an expected line stands for any text
"""
import ast
import gc
import os
import pathlib

import pytest

import kelvra

STATEMENT_DIR = pathlib.Path(__file__).resolve().parents[1] / "statements"
FILES = sorted(STATEMENT_DIR.glob("*.test"))


def blocks(text):
    """Yields (line number, lines) for each block of the file."""
    current, start = [], 0
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("#"):
            continue
        if line.strip():
            if not current:
                start = number
            current.append(line)
        elif current:
            yield start, current
            current = []
    if current:
        yield start, current


def canonical(row):
    return repr(row)


class Session:
    def __init__(self, path):
        self.path = path
        self.conn = None

    def connection(self):
        if self.conn is None:
            self.conn = kelvra.open(self.path)
        return self.conn

    def close(self):
        self.conn = None
        gc.collect()


def run_block(session, where, lines):
    head, body = lines[0].split(), lines[1:]
    kind = head[0]
    if kind == "import" and head[1:] == ["json"]:
        assert session.conn is None, f"{where}: import after the database was opened"
        kelvra.import_json_str(session.path, "\n".join(body))
    elif kind == "statement" and head[1:] == ["ok"]:
        session.connection().execute("\n".join(body))
    elif kind == "statement" and head[1:2] == ["error"]:
        expected = lines[0].split("error", 1)[1].strip()
        with pytest.raises(Exception) as caught:
            session.connection().execute("\n".join(body))
        shown = f"{type(caught.value).__name__}: {caught.value}"
        assert expected in shown, f"{where}: expected an error with {expected!r}, got {shown!r}"
    elif kind == "query":
        assert head[1:] in ([], ["rowsort"]), f"{where}: unknown query option {head[1:]}"
        split = body.index("----") if "----" in body else None
        assert split is not None, f"{where}: query without ----"
        query = "\n".join(body[:split])
        expected = [ast.literal_eval(line) for line in body[split + 1:]]
        actual = session.connection().execute(query)
        if head[1:] == ["rowsort"]:
            ok = sorted(map(canonical, actual)) == sorted(map(canonical, expected))
        else:
            ok = actual == expected
        assert ok, f"{where}: {query}\nexpected {expected}\n     got {actual}"
    elif kind == "save" and len(lines) == 1:
        session.connection().save()
    elif kind == "reopen" and len(lines) == 1:
        session.close()
        session.connection()
    elif kind == "env" and len(head) == 2 and "=" in head[1]:
        name, value = head[1].split("=", 1)
        if value:
            os.environ[name] = value
        else:
            os.environ.pop(name, None)
    else:
        raise AssertionError(f"{where}: unknown block {lines[0]!r}")


def is_plan_block(lines):
    return lines[0].split() == ["plan"]


def fragments_in_order(fragments, line):
    at = 0
    for fragment in fragments:
        found = line.find(fragment, at)
        if found < 0:
            return False
        at = found + len(fragment)
    return True


def run_with_plan(session, where, lines, plan_lines, capfd):
    """Runs a query block with the plan print on and checks that each of
    `plan_lines` occurs, in order, in a line of the plan printed on standard
    error."""
    assert lines[0].split()[0] == "query", f"{where}: a plan block follows a {lines[0]!r} block"
    capfd.readouterr()
    before = os.environ.get("KELVRA_DEBUG_PLAN")
    os.environ["KELVRA_DEBUG_PLAN"] = "1"
    try:
        run_block(session, where, lines)
    finally:
        if before is None:
            os.environ.pop("KELVRA_DEBUG_PLAN", None)
        else:
            os.environ["KELVRA_DEBUG_PLAN"] = before
    printed = capfd.readouterr().err
    assert printed.startswith("plan:\n"), f"{where}: no plan was printed, got {printed!r}"
    shown = printed.splitlines()[1:]
    at = 0
    for expected in (line.strip() for line in plan_lines):
        while at < len(shown) and not fragments_in_order(expected.split(" ... "), shown[at]):
            at += 1
        assert at < len(shown), f"{where}: plan line {expected!r} not found in order in\n{printed}"
        at += 1


@pytest.mark.parametrize("path", FILES, ids=[f.stem for f in FILES])
def test_statement_file(path, tmp_path, monkeypatch, capfd):
    # monkeypatch restores every environment variable an env block sets.
    for name in [n for n in os.environ if n.startswith("KELVRA_")]:
        monkeypatch.delenv(name)
    session = Session(str(tmp_path / "g.db"))
    real_environ = dict(os.environ)
    try:
        found = list(blocks(path.read_text(encoding="utf-8")))
        checked = set()
        for i, (start, lines) in enumerate(found):
            where = f"{path.name}:{start}"
            if is_plan_block(lines):
                assert i in checked, f"{where}: a plan block that follows no query"
                continue
            if i + 1 < len(found) and is_plan_block(found[i + 1][1]):
                checked.add(i + 1)
                run_with_plan(session, where, lines, found[i + 1][1][1:], capfd)
            else:
                run_block(session, where, lines)
    finally:
        session.close()
        os.environ.clear()
        os.environ.update(real_environ)
