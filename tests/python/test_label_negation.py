"""Label negation on elements with several labels: `!A` is "carries no A",
for the rows and for the type checker's warning that a pattern fits no type
of the graph."""
import json
import warnings

import pytest

import kelvra


@pytest.fixture
def two_kinds(db_path):
    # Only two node types: A&B and C.
    graph = {"nodes": [{"id": "ab", "labels": ["A", "B"], "props": {"k": 1}},
                       {"id": "c", "labels": ["C"], "props": {"k": 2}}],
             "edges": [{"id": "e", "labels": ["R", "S"], "endpoints": ["ab", "c"], "directionality": "->",
                        "props": {}}]}
    kelvra.import_json_str(db_path, json.dumps(graph))
    return kelvra.open(db_path)


@pytest.mark.parametrize("query, rows, fits", [
    ("MATCH (n:!A) RETURN n.k AS k", [{"k": 2}], True),
    ("MATCH (n:!C) RETURN n.k AS k", [{"k": 1}], True),
    ("MATCH (n:A&!B) RETURN n.k AS k", [], False),
    ("MATCH (n:!A&B) RETURN n.k AS k", [], False),
    ("MATCH (n:!(A&B)&!C) RETURN n.k AS k", [], False),
    ("MATCH (n:!(A|C)) RETURN n.k AS k", [], False),
    ("MATCH ()-[e:R&!S]->() RETURN count(*) AS k", [{"k": 0}], False),
    ("MATCH ()-[e:!R|S]->() RETURN count(*) AS k", [{"k": 1}], True),
])
def test_negation_against_multi_label_elements(two_kinds, query, rows, fits):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert two_kinds.execute(query) == rows
    unmatched = [str(w.message) for w in caught if "does not match any" in str(w.message)]
    assert (not unmatched) == fits, unmatched
