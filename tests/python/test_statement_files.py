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
    query [rowsort] [limit N] [engine-declines NAME=VALUE ...]
                             the statement's text, then a line "----", then
                             one Python literal per expected row; "rowsort"
                             compares the rows as a multiset, otherwise in
                             order. No line after "----" means no rows. A
                             data-manipulation statement's counts are its
                             one row.
                             "limit N" runs it as execute(text, limit=N), the
                             caller's cut beside the statement's own LIMIT.
                             With engine-declines, the query runs twice (see
                             the block of that name), for this query alone.
    save                     Connection.save()
    reopen                   drops the connection and opens the file again
    env NAME=VALUE           sets an environment variable until the end of
                             the file (an empty VALUE removes it)
    engine-declines NAME=VALUE ...
                             from here on each query runs twice: as the file
                             stands, where the join engine answers what it
                             accepts, and again with these switches set for
                             that run alone. The module has no switch that
                             turns the engine off; these are the ones under
                             which it declines what they cover and the
                             runtime's matcher answers instead:
                             KELVRA_DISABLE_ANYDIR_LTJ (patterns with
                             any-direction edges) and
                             KELVRA_DISABLE_OPTIONAL_PUSHDOWN (an OPTIONAL
                             MATCH after the first). A query that none of
                             them covers takes the same route both times.
                             Both runs must give the expected rows, the
                             second as a multiset (the routes may meet the
                             rows in different orders). A bare
                             "engine-declines" ends the section.
    each NAME=VALUE ...      only as the file's first block: the whole file
                             runs once per listed setting, each time on a new
                             database (e.g. both forms of the triple index)
    plan                     after a query block: the query runs with
                             KELVRA_DEBUG_PLAN set, and each further line of
                             this block must occur, in order, in a line of
                             the plan it printed (the operator tree that ran,
                             with its routes and row counts); one line of the
                             print matches at most one expected line, and
                             " ... " in an expected line stands for any text;
                             an expected line "not TEXT" says instead that no
                             line of the print holds TEXT (" ... " as above)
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
        # The switches of the current engine-declines section.
        self.declines = []

    def connection(self):
        if self.conn is None:
            self.conn = kelvra.open(self.path)
        return self.conn

    def close(self):
        self.conn = None
        gc.collect()


def settings(where, items):
    """(name, value) pairs of NAME=VALUE items."""
    out = []
    for item in items:
        name, sep, value = item.partition("=")
        assert sep and name.startswith("KELVRA_"), f"{where}: expected NAME=VALUE, got {item!r}"
        out.append((name, value))
    return out


def set_env(name, value):
    if value:
        os.environ[name] = value
    else:
        os.environ.pop(name, None)


def run_query(session, where, head, body):
    options = head[1:]
    sort = bool(options) and options[0] == "rowsort"
    if sort:
        options = options[1:]
    limit = 0
    if options and options[0] == "limit":
        assert len(options) > 1 and options[1].isdigit(), f"{where}: limit without a number"
        limit, options = int(options[1]), options[2:]
    declines = session.declines
    if options:
        assert options[0] == "engine-declines" and len(options) > 1, f"{where}: unknown query option {options}"
        declines = settings(where, options[1:])
    split = body.index("----") if "----" in body else None
    assert split is not None, f"{where}: query without ----"
    query = "\n".join(body[:split])
    expected = [ast.literal_eval(line) for line in body[split + 1:]]

    def check(route, sort):
        actual = session.connection().execute(query, limit) if limit else session.connection().execute(query)
        if isinstance(actual, dict):
            actual = [actual]
        if sort:
            ok = sorted(map(canonical, actual)) == sorted(map(canonical, expected))
        else:
            ok = actual == expected
        assert ok, f"{where} ({route}): {query}\nexpected {expected}\n     got {actual}"

    check("as the file stands", sort)
    if not declines:
        return
    kept = {name: os.environ.get(name) for name, _ in declines}
    try:
        for name, value in declines:
            set_env(name, value)
        # Without ORDER BY the two routes may meet the rows in different
        # orders: the second run is compared as a multiset.
        check("engine declining under " + " ".join(f"{n}={v}" for n, v in declines), True)
    finally:
        for name, value in kept.items():
            set_env(name, value)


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
        run_query(session, where, head, body)
    elif kind == "save" and len(lines) == 1:
        session.connection().save()
    elif kind == "reopen" and len(lines) == 1:
        session.close()
        session.connection()
    elif kind == "env" and len(head) == 2 and "=" in head[1]:
        name, value = head[1].split("=", 1)
        set_env(name, value)
    elif kind == "engine-declines" and len(lines) == 1:
        session.declines = settings(where, head[1:])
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
    """Runs a query block (or a data-manipulation statement's) with the plan
    print on and checks that each of `plan_lines` occurs, in order, in a line
    of the plan printed on standard error."""
    assert lines[0].split()[0] in ("query", "statement"), f"{where}: a plan block follows a {lines[0]!r} block"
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
    check_plan(where, shown, plan_lines, printed)


def check_plan(where, shown, plan_lines, printed):
    """Each expected line occurs in order in a line of `shown`; each "not"
    line in none of them."""
    at = 0
    for expected in (line.strip() for line in plan_lines):
        if expected.startswith("not "):
            fragments = expected[4:].split(" ... ")
            found = [line for line in shown if fragments_in_order(fragments, line)]
            assert not found, f"{where}: plan line {found[0]!r} holds {expected[4:]!r}\n{printed}"
            continue
        while at < len(shown) and not fragments_in_order(expected.split(" ... "), shown[at]):
            at += 1
        assert at < len(shown), f"{where}: plan line {expected!r} not found in order in\n{printed}"
        at += 1


def variants(path):
    """The file's runs: one per setting of a leading "each" block, else one."""
    first = next(blocks(path.read_text(encoding="utf-8")), None)
    if first is None or first[1][0].split()[0] != "each":
        return [(path, None)]
    start, lines = first
    where = f"{path.name}:{start}"
    assert len(lines) == 1 and len(lines[0].split()) > 1, f"{where}: each without settings"
    return [(path, setting) for setting in settings(where, lines[0].split()[1:])]


RUNS = [run for path in FILES for run in variants(path)]


@pytest.mark.parametrize(
    "path,setting", RUNS, ids=[p.stem + (f"-{s[0]}={s[1]}" if s else "") for p, s in RUNS])
def test_statement_file(path, setting, tmp_path, monkeypatch, capfd):
    # monkeypatch restores every environment variable an env block sets.
    for name in [n for n in os.environ if n.startswith("KELVRA_")]:
        monkeypatch.delenv(name)
    session = Session(str(tmp_path / "g.db"))
    real_environ = dict(os.environ)
    try:
        found = list(blocks(path.read_text(encoding="utf-8")))
        checked = set()
        for number, (start, lines) in enumerate(found):
            where = f"{path.name}:{start}"
            if lines[0].split()[0] == "each":
                assert number == 0, f"{where}: each after the first block"
                set_env(*setting)
                continue
            if is_plan_block(lines):
                assert number in checked, f"{where}: a plan block that follows no query"
                continue
            where += f" [{setting[0]}={setting[1]}]" if setting else ""
            if number + 1 < len(found) and is_plan_block(found[number + 1][1]):
                checked.add(number + 1)
                run_with_plan(session, where, lines, found[number + 1][1][1:], capfd)
            else:
                run_block(session, where, lines)
    finally:
        session.close()
        os.environ.clear()
        os.environ.update(real_environ)


class FakeSession(Session):
    """A session whose statements answer with the value of KELVRA_TEST_SWITCH."""

    class Conn:
        def execute(self, text):
            return [{"switch": os.environ.get("KELVRA_TEST_SWITCH")}]

    def connection(self):
        return self.Conn()


@pytest.mark.parametrize("section,head", [
    (["engine-declines KELVRA_TEST_SWITCH=1"], "query"),
    ([], "query engine-declines KELVRA_TEST_SWITCH=1"),
], ids=["section", "one query"])
def test_engine_declines_runs_the_query_again_under_its_switches(section, head, monkeypatch):
    monkeypatch.delenv("KELVRA_TEST_SWITCH", raising=False)
    session = FakeSession("unused")
    if section:
        run_block(session, "t", section)
    with pytest.raises(AssertionError, match="engine declining under KELVRA_TEST_SWITCH=1"):
        run_block(session, "t", [head, "Q", "----", "{'switch': None}"])
    assert "KELVRA_TEST_SWITCH" not in os.environ
    # A bare directive ends the section.
    run_block(session, "t", ["engine-declines"])
    run_block(session, "t", ["query", "Q", "----", "{'switch': None}"])


def test_each_runs_the_file_once_per_setting(tmp_path):
    path = tmp_path / "f.test"
    path.write_text("# c\n\neach KELVRA_A=x KELVRA_B=\n\nsave\n", encoding="utf-8")
    assert variants(path) == [(path, ("KELVRA_A", "x")), (path, ("KELVRA_B", ""))]
    path.write_text("save\n\neach KELVRA_A=x\n", encoding="utf-8")
    assert variants(path) == [(path, None)]


def test_limit_is_passed_as_the_callers_cut():
    class LimitSession(Session):
        class Conn:
            def execute(self, text, limit=0):
                return [{"limit": limit}]

        def connection(self):
            return self.Conn()

    session = LimitSession("unused")
    run_block(session, "t", ["query limit 3", "Q", "----", "{'limit': 3}"])
    run_block(session, "t", ["query rowsort limit 2", "Q", "----", "{'limit': 2}"])
    run_block(session, "t", ["query", "Q", "----", "{'limit': 0}"])
    with pytest.raises(AssertionError, match="limit without a number"):
        run_block(session, "t", ["query limit", "Q", "----"])


def test_counts_of_a_data_manipulation_statement_are_one_row():
    class CountsSession(Session):
        class Conn:
            def execute(self, text):
                return {"rows": 2}

        def connection(self):
            return self.Conn()

    session = CountsSession("unused")
    run_block(session, "t", ["query", "Q", "----", "{'rows': 2}"])
    with pytest.raises(AssertionError):
        run_block(session, "t", ["query", "Q", "----"])


def test_plan_lines_found_in_order_and_not_lines_nowhere():
    shown = ["Aggregate COUNT(*) | rows: 1", "  PairJoin (a = b), hash on a = b | rows: 2", "    NodeScan (a: N)"]
    check_plan("t", shown, ["Aggregate", "PairJoin ... hash", "not NestedLoop", "not Pair ... nested"], "")
    for lines, message in [
        (["PairJoin", "Aggregate"], "not found in order"),
        (["not PairJoin"], "holds 'PairJoin'"),
        (["Aggregate", "not NodeScan ... N"], "holds 'NodeScan ... N'"),
    ]:
        with pytest.raises(AssertionError, match=message):
            check_plan("t", shown, lines, "")
