"""How execute reports what it cannot run: parser and compiler messages as
ValueError, compile warnings through warnings.warn, and queries proven empty."""
import subprocess
import sys
import warnings

import pytest


@pytest.mark.parametrize(
    "text, message",
    [
        # The statement parser's own messages carry no prefix.
        ("", "expected path pattern, got Eof"),
        ("MATCH (n) RETURN n LIMIT", "LIMIT requires a non-negative integer: expected number, got Eof"),
        ("DELETE n", "Delete requires a preceding MATCH clause (§13.5)"),
        # The compiler's carry theirs.
        ("MATCH (n) RETURN m", "Type error: Variable m not found in context"),
    ],
)
def test_refused_statements(small, text, message):
    with pytest.raises(ValueError) as raised:
        small.execute(text)
    assert str(raised.value) == message


def test_each_warning_is_passed_on_in_order_before_the_empty_answer(small):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert small.execute("MATCH (a:Nope), (b:Other) RETURN a") == []
    assert [(w.category, str(w.message)) for w in caught] == [
        (UserWarning, "node pattern (:Nope) does not match any node type in the active schema (label not in schema)"),
        (UserWarning, "node pattern (:Other) does not match any node type in the active schema (label not in schema)"),
    ]


def test_a_warning_turned_into_an_error_ends_the_statement(small):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=r"^node pattern \(:Nope\)"):
            small.execute("MATCH (a:Nope) RETURN a")
    # The connection is still usable.
    assert small.execute("SHOW GRAPH TYPES")[0]["name"] == "DEFAULT"


def test_warnings_are_errors_under_the_interpreters_switch(small_db):
    script = (
        "import kelvra\n"
        f"c = kelvra.open({small_db!r})\n"
        "try:\n"
        "    c.execute('MATCH (a:Nope) RETURN a')\n"
        "except UserWarning as e:\n"
        "    print('raised', e)\n"
    )
    out = subprocess.run([sys.executable, "-W", "error", "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.startswith("raised node pattern (:Nope)")


def test_a_failing_warnings_hook_ends_the_statement(small, monkeypatch):
    def broken(*args, **kwargs):
        raise KeyError("hook")

    monkeypatch.setattr(warnings, "warn", broken)
    with pytest.raises(KeyError):
        small.execute("MATCH (a:Nope) RETURN a")


def test_a_warnings_hook_may_use_the_connection(small):
    seen = []

    def hook(message, *args, **kwargs):
        seen.append((str(message), small.execute("SHOW CURRENT GRAPH TYPE")["active"]))

    original = warnings.warn
    warnings.warn = hook
    try:
        assert small.execute("MATCH (a:Nope) RETURN a") == []
    finally:
        warnings.warn = original
    assert seen == [(seen[0][0], "DEFAULT")]
