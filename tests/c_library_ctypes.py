"""libprodtag-stamp's calls declared for ctypes, as a Python server would bind
them from the header: the tests that call the library take them from here.

  lib, File, Plan, Contents = bind(SHARED_LIBRARY)
"""
import ctypes

File, Plan = ctypes.c_void_p, ctypes.c_void_p


class Contents(ctypes.Structure):
    """prodtag_stamp_contents: what a prepared file holds."""
    _fields_ = [("kind", ctypes.c_int), ("where", ctypes.c_int), ("last", ctypes.c_int),
                ("tag", ctypes.POINTER(ctypes.c_ubyte)), ("tag_size", ctypes.c_size_t), ("error", ctypes.c_char_p)]


def bind(path):
    """The library at `path`, each call given its argument and result types."""
    lib = ctypes.CDLL(path)
    message = [ctypes.c_char_p, ctypes.c_size_t]
    lib.prodtag_stamp_prepare_fd.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(File)] + message
    # The bytes: a bytes object or an address.
    lib.prodtag_stamp_prepare_bytes.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                                ctypes.POINTER(File)] + message
    lib.prodtag_stamp_file_free.argtypes = [File]
    lib.prodtag_stamp_plan_create.argtypes = [File, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Plan)] + message
    lib.prodtag_stamp_plan_free.argtypes = [Plan]
    lib.prodtag_stamp_length.argtypes = [Plan]
    lib.prodtag_stamp_length.restype = ctypes.c_uint64
    lib.prodtag_stamp_write_range.argtypes = [Plan, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_int] + message
    lib.prodtag_stamp_read_range.argtypes = [Plan, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t,
                                             ctypes.POINTER(ctypes.c_size_t)] + message
    lib.prodtag_stamp_show.argtypes = [File, ctypes.POINTER(Contents)] + message
    lib.prodtag_stamp_version.restype = ctypes.c_char_p
    return lib
