"""What the helpers share with the program, read from the one header the
program, the frame helper, the benchmark and the frame tools compile against
(src/kav_constants.h): the frame and window geometry, the caption, the
application id and window class, and the frame-matching threshold.

A check that judges one of these values writes the value it expects itself,
so that a wrong constant in the program is still caught; helpers take them
from here."""

import ast
import re

from kavtest.source_tree import SOURCE

HEADER = SOURCE / "src" / "kav_constants.h"


def _read(header):
    """Every `inline constexpr` int or string of the header, by its name; an
    int may be worked out from earlier ones with + - * /."""
    values = {}
    for name, value in re.findall(r"inline\s+constexpr\s+(?:int|char)\s+(\w+)(?:\[\])?\s*=\s*(.*?);",
                                  header.read_text(), re.S):
        literals = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
        if literals:
            values[name] = "".join(ast.literal_eval(f'"{part}"') for part in literals)
        else:
            expression = re.sub(r"\b[A-Za-z_]\w*\b", lambda m: repr(values[m.group(0)]), value)
            values[name] = _integer(ast.parse(expression, mode="eval").body)
    return values


def _integer(node):
    """The value of an expression of integers and + - * / (integer division, as in C++)."""
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return node.value
    if isinstance(node, ast.BinOp):
        left, right = _integer(node.left), _integer(node.right)
        operations = {ast.Add: int.__add__, ast.Sub: int.__sub__, ast.Mult: int.__mul__, ast.Div: int.__floordiv__}
        return operations[type(node.op)](left, right)
    raise ValueError(f"{HEADER}: not a constant expression: {ast.dump(node)}")


_values = _read(HEADER)
FRAMES = _values["FrameCount"]
FRAME_W, FRAME_H = _values["FrameWidth"], _values["FrameHeight"]
# The frame's top-left pixel in the client area is (EDGE, EDGE).
EDGE = _values["EdgeWidth"]
CLIENT_W, CLIENT_H = _values["ClientWidth"], _values["ClientHeight"]
CAPTION = _values["Caption"]
APP_ID = _values["AppId"]
WINDOW_CLASS = _values["WindowClass"]
MATCH_THRESHOLD = _values["MatchThreshold"]
