"""Shared by the build-time generators: a generated source is rewritten only when its text
changes, so that an unchanged one does not make the build compile it again."""


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
