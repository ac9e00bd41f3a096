import kelvra


def test_module_imports():
    assert kelvra.__name__ == "kelvra"
