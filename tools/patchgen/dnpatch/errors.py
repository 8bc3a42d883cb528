"""The one error every stage raises: a line of the description (or None for
the file as a whole) and the text the user reads. A line is a Line: its
number, and the file it is in (the description or a file it includes)."""


class Line(int):
    """A line number that knows its file and, for a connection, how many
    instances deep it is written (0 at the top level)."""

    def __new__(cls, number, path, depth=0):
        line = int.__new__(cls, number)
        line.path = path
        line.depth = depth
        return line


class PatchError(Exception):
    def __init__(self, line, text, path=None):
        super().__init__(text)
        self.line = line
        self.text = text
        self.path = path if path is not None else getattr(line, 'path', None)

    def where(self, default):
        """FILE:LINE (or FILE, for the file as a whole) of the fault."""
        path = self.path if self.path is not None else default
        return path if self.line is None else '%s:%d' % (path, self.line)
