#!/usr/bin/env python3
"""Writes the program's mark as the PNG files of the hicolor icon theme (16 to 256 pixels) into
icons/ beside this script, drawn by the same code as the Windows icon so both stay one picture.
Run it again after changing the drawing; the package uses the committed files."""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def load_windows_drawing():
    path = os.path.join(HERE, "..", "windows", "make_icon.py")
    found = importlib.util.spec_from_file_location("make_icon", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def main():
    drawing = load_windows_drawing()
    out = os.path.join(HERE, "icons")
    os.makedirs(out, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(out, f"{size}.png"), "wb") as f:
            f.write(drawing.png(drawing.render(size)))


if __name__ == "__main__":
    main()
