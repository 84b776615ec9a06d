"""The failures of stamping, one class per kind, each carrying the message
that prodtag-stamp prints after "Error: "."""


class Error(Exception):
    """A failure of the library: str(error) is the program's message."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


class Refused(Error):
    """The file, or the tag for this file, cannot be stamped."""


class ReadFailed(Error):
    """The prepared file could not be read, or has changed since it was prepared."""


class WriteFailed(Error):
    """The output could not be written: the client has gone, or took nothing for its send timeout."""


class OutOfRange(Error):
    """The range begins past the stamped file's end."""


class NoMemory(Error, MemoryError):
    """Memory ran out."""


class BadArgument(Error, ValueError):
    """The library was called with an object or range that cannot be."""


# The library's PRODTAG_STAMP_ codes (prodtag_stamp.h) and their classes.
CLASSES: dict[int, type[Error]] = {
    1: Refused,
    2: ReadFailed,
    3: WriteFailed,
    4: OutOfRange,
    5: NoMemory,
    6: BadArgument,
}


def of_code(code: int, message: str) -> Error:
    """The exception for the library's `code`; a code this package does not
    know (a later library's) is an Error all the same."""
    return CLASSES.get(code, Error)(message)
