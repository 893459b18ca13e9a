"""The plug-in's level offset per model, read from the one place it lives:
Resources/models/model_levels.def (which the plug-in includes as C++)."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS_FILE = os.path.normpath(os.path.join(HERE, "..", "..", "Resources", "models", "model_levels.def"))
_LINE = re.compile(r"^\s*MODEL_LEVEL\s*\(\s*(\w+)\s*,\s*([-+0-9.eE]+)\s*\)", re.MULTILINE)


def offsets_db(path=LEVELS_FILE):
    """{setting: offset dB} in the file's order (base, z, ovd, ovd_z)."""
    with open(path) as f:
        found = {name: float(value) for name, value in _LINE.findall(f.read())}
    if list(found) != ["base", "z", "ovd", "ovd_z"]:
        raise ValueError(f"{path}: expected MODEL_LEVEL lines for base, z, ovd, ovd_z, found {list(found)}")
    return found


OFFSET_DB = offsets_db()
