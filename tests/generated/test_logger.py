# The logger module (loaded from the extension module's file) and the search-path helper.
import os
import subprocess
import sys

import _pylumivox as m

LOGGER_SCRIPT = r"""
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.ExtensionFileLoader("logger", sys.argv[1])
spec = importlib.util.spec_from_file_location("logger", sys.argv[1], loader=loader)
logger = importlib.util.module_from_spec(spec)
assert sys.stdout is logger and sys.stderr is logger
print("this text is captured")
sys.stderr.write("so is this")
assert logger.write("abc") is None
assert logger.flush(1, 2) is None
try:
    logger.write(b"x")
except TypeError:
    sys.__stdout__.write("write(bytes) raised TypeError\n")
try:
    logger.write("a\0b")
except ValueError:
    sys.__stdout__.write("write(NUL) raised ValueError\n")
"""


def test_logger_captures_output():
    result = subprocess.run([sys.executable, "-c", LOGGER_SCRIPT, m.__file__], capture_output=True, text=True,
                            env=os.environ)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "write(bytes) raised TypeError\nwrite(NUL) raised ValueError\n"
    assert result.stderr == ""


def test_init_skimage_extends_sys_path():
    before = list(sys.path)
    try:
        assert m.InitSkimage() is None
        m.InitSkimage()
        added = sys.path[len(before):]
        assert len(added) == 2 and added[0] == added[1]
        assert os.path.isabs(added[0]) and os.path.basename(added[0]) == "python"
    finally:
        sys.path[:] = before



NO_NUMPY_SCRIPT = r"""
import sys
sys.modules["numpy"] = None  # every import of numpy now fails
import _pylumivox as m, pylumivox as p
raster = p.Raster.ConstructEmpty(m.Raster_R8, p.ivec3(1, 1, 1))
for call in (lambda: m.GetRasterAsNumpyArray(raster), lambda: m.GetRasterFromNumpyArray(None),
             lambda: m.GetRasterAsNumpyArray(raster)):
    try:
        call()
        print("no error")
    except ImportError as error:
        print(error)
"""


def test_failed_numpy_import_raises_import_error_every_time():
    result = subprocess.run([sys.executable, "-c", NO_NUMPY_SCRIPT], capture_output=True, text=True, env=os.environ)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "numpy.core.multiarray failed to import\n" * 3
