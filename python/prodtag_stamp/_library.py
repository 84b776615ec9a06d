"""libprodtag-stamp through ctypes: the library found, its calls declared,
and its codes turned into this package's exceptions in one place, call().

The library is the one that the wheel carries beside this file; a package
used from a source checkout takes PRODTAG_STAMP_LIBRARY (a path to
libprodtag-stamp.so.1), else the system's.
"""
import ctypes
import ctypes.util
import os
from typing import Any

from . import errors

MESSAGE_SIZE = 1024
# A range's last byte "to the end", as the library counts it.
END = 2**64 - 1


class Piece(ctypes.Structure):
    _fields_ = [("at", ctypes.c_uint64), ("length", ctypes.c_uint64), ("from_file", ctypes.c_int),
                ("file_offset", ctypes.c_uint64), ("bytes", ctypes.POINTER(ctypes.c_char))]


class Contents(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("where", ctypes.c_int), ("last", ctypes.c_int),
                ("tag", ctypes.POINTER(ctypes.c_char)), ("tag_size", ctypes.c_size_t), ("error", ctypes.c_char_p)]


def _path() -> str:
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libprodtag-stamp.so.1")
    if os.path.exists(beside):
        return beside
    path = os.environ.get("PRODTAG_STAMP_LIBRARY") or ctypes.util.find_library("prodtag-stamp")
    if not path:
        raise ImportError("libprodtag-stamp.so.1 not found: install the wheel, which carries it, "
                          "or set PRODTAG_STAMP_LIBRARY to its path")
    return path


def _declare(lib: Any) -> Any:
    handle, out = ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)
    message = [ctypes.c_char_p, ctypes.c_size_t]
    calls = {
        "prodtag_stamp_prepare_fd": ([ctypes.c_int, ctypes.c_char_p, out, *message], ctypes.c_int),
        "prodtag_stamp_file_free": ([handle], None),
        "prodtag_stamp_plan_create": ([handle, ctypes.c_char_p, ctypes.c_size_t, out, *message], ctypes.c_int),
        "prodtag_stamp_plan_free": ([handle], None),
        "prodtag_stamp_length": ([handle], ctypes.c_uint64),
        "prodtag_stamp_piece_count": ([handle], ctypes.c_size_t),
        "prodtag_stamp_get_piece": ([handle, ctypes.c_size_t, ctypes.POINTER(Piece)], ctypes.c_int),
        "prodtag_stamp_write_range": ([handle, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_int, *message],
                                      ctypes.c_int),
        "prodtag_stamp_read_range": ([handle, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t,
                                      ctypes.POINTER(ctypes.c_size_t), *message], ctypes.c_int),
        "prodtag_stamp_show": ([handle, ctypes.POINTER(Contents), *message], ctypes.c_int),
        "prodtag_stamp_version": ([], ctypes.c_char_p),
    }
    for name, (argtypes, restype) in calls.items():
        function = getattr(lib, name)
        function.argtypes, function.restype = argtypes, restype
    return lib


lib = _declare(ctypes.CDLL(_path()))


def call(function: Any, *args: Any) -> None:
    """Calls one of the library's functions that take a message buffer last,
    raising its failure as the exception of its kind, with its message."""
    message = ctypes.create_string_buffer(MESSAGE_SIZE)
    code = function(*args, message, MESSAGE_SIZE)
    if code:
        raise errors.of_code(code, message.value.decode(errors="replace"))
