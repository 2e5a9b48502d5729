# The module under test is the build tree's (on PYTHONPATH); importing the proxy module
# registers the proxy classes, so value results come back as instances that own their copy.
import pytest

import _pylumivox
import pylumivox


@pytest.fixture
def m():
    return _pylumivox


@pytest.fixture
def p():
    return pylumivox


def raised(call):
    """The type name and text of the exception that call raises."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the table compares any kind
        return type(error).__name__, str(error)
    return None
