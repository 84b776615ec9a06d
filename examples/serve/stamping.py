"""libprodtag-stamp through ctypes: files prepared once and kept while they
stay the same file, and plans of tags for them, copied out as Python values
so that nothing of the library's outlives the call that made it.

The library is PRODTAG_STAMP_LIBRARY if set (a path to libprodtag-stamp.so.1),
else what ctypes.util.find_library("prodtag-stamp") finds.
"""
import ctypes
import ctypes.util
import os
import threading


# The library's code for a file, or a tag for it, that cannot be stamped;
# its other codes are failures of the moment (the file unreadable, memory).
REFUSED = 1


class Failed(Exception):
    """The library's failure, with its message (what prodtag-stamp prints)."""


class Refused(Failed):
    """The file, or the tag for it, cannot be stamped."""


def _failure(code, message):
    text = message.value.decode(errors="replace")
    return Refused(text) if code == REFUSED else Failed(text)


class _Piece(ctypes.Structure):
    _fields_ = [("at", ctypes.c_uint64), ("length", ctypes.c_uint64), ("from_file", ctypes.c_int),
                ("file_offset", ctypes.c_uint64), ("bytes", ctypes.POINTER(ctypes.c_char))]


class Plan:
    """A stamped file: its length and pieces, each (at, length, file_offset,
    data): file_offset for a stretch of the file as it is, data (bytes) for
    the stamp's own."""

    def __init__(self, length, pieces):
        self.length = length
        self.pieces = pieces

    @classmethod
    def untagged(cls, size):
        """The file as it is: one piece, the whole file."""
        return cls(size, [(0, size, 0, None)] if size else [])


def _bind(path):
    lib = ctypes.CDLL(path)
    handle, out = ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)
    message = [ctypes.c_char_p, ctypes.c_size_t]
    lib.prodtag_stamp_prepare_fd.argtypes = [ctypes.c_int, ctypes.c_char_p, out, *message]
    lib.prodtag_stamp_file_free.argtypes = [handle]
    lib.prodtag_stamp_file_free.restype = None
    lib.prodtag_stamp_plan_create.argtypes = [handle, ctypes.c_char_p, ctypes.c_size_t, out, *message]
    lib.prodtag_stamp_plan_free.argtypes = [handle]
    lib.prodtag_stamp_plan_free.restype = None
    lib.prodtag_stamp_length.argtypes = [handle]
    lib.prodtag_stamp_length.restype = ctypes.c_uint64
    lib.prodtag_stamp_piece_count.argtypes = [handle]
    lib.prodtag_stamp_piece_count.restype = ctypes.c_size_t
    lib.prodtag_stamp_get_piece.argtypes = [handle, ctypes.c_size_t, ctypes.POINTER(_Piece)]
    lib.prodtag_stamp_version.argtypes = []
    lib.prodtag_stamp_version.restype = ctypes.c_char_p
    return lib


def library_path():
    path = os.environ.get("PRODTAG_STAMP_LIBRARY") or ctypes.util.find_library("prodtag-stamp")
    if not path:
        raise OSError("libprodtag-stamp not found: set PRODTAG_STAMP_LIBRARY to its path")
    return path


class Prepared:
    """One prepared file, as it was when `facts` (device, inode, size,
    modification time) were taken. The library holds its own descriptor of
    the file until this object goes."""

    def __init__(self, lib, fd, name, facts):
        self._lib, self.facts = lib, facts
        self._handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        code = lib.prodtag_stamp_prepare_fd(fd, name.encode(), ctypes.byref(self._handle), message, 512)
        if code:
            raise _failure(code, message)

    def __del__(self):
        if getattr(self, "_handle", None):
            self._lib.prodtag_stamp_file_free(self._handle)

    def plan(self, tag):
        """The plan of `tag` (bytes); Refused, or Failed, with the library's message."""
        lib, plan, message = self._lib, ctypes.c_void_p(), ctypes.create_string_buffer(512)
        code = lib.prodtag_stamp_plan_create(self._handle, tag, len(tag), ctypes.byref(plan), message, 512)
        if code:
            raise _failure(code, message)
        try:
            pieces, piece = [], _Piece()
            for index in range(lib.prodtag_stamp_piece_count(plan)):
                lib.prodtag_stamp_get_piece(plan, index, ctypes.byref(piece))
                if piece.from_file:
                    pieces.append((piece.at, piece.length, piece.file_offset, None))
                else:
                    pieces.append((piece.at, piece.length, None, ctypes.string_at(piece.bytes, piece.length)))
            return Plan(lib.prodtag_stamp_length(plan), pieces)
        finally:
            lib.prodtag_stamp_plan_free(plan)


class PreparedFiles:
    """The prepared files of a folder by name, each prepared again when its
    facts change (a new file put in its place, or the file written). A file
    is freed once it is replaced or forgotten here and no request still uses
    it."""

    def __init__(self, path=None):
        self._lib = _bind(path or library_path())
        # The stamper's version: another may stamp the same tag differently.
        self.version = self._lib.prodtag_stamp_version()
        self._lock = threading.Lock()
        self._files = {}

    def get(self, name, fd, facts):
        """The prepared file for `name`, open on `fd` with `facts`."""
        with self._lock:
            prepared = self._files.get(name)
        if prepared is not None and prepared.facts == facts:
            return prepared
        # Two requests may prepare the same new file at once; either result serves.
        prepared = Prepared(self._lib, fd, name, facts)
        with self._lock:
            self._files[name] = prepared
        return prepared

    def names(self):
        """(name, facts) of each prepared file."""
        with self._lock:
            return [(name, prepared.facts) for name, prepared in self._files.items()]

    def forget(self, name, facts=None):
        """Drops `name`'s prepared file (only if it has `facts`, if given)."""
        with self._lock:
            prepared = self._files.get(name)
            if prepared is not None and facts in (None, prepared.facts):
                del self._files[name]
