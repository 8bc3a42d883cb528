"""The one error every stage raises: a line of the description (or None for
the file as a whole) and the text the user reads."""


class PatchError(Exception):
    def __init__(self, line, text):
        super().__init__(text)
        self.line = line
        self.text = text
