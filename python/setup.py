"""The wheel carries libprodtag-stamp.so.1, which Python loads through
ctypes: it is tied to no Python version or ABI (py3-none), only to the
platform. The library needs glibc and, from the system, the C++ runtime
(libstdc++.so.6 and libgcc_s.so.1, which every glibc system of its age
has): manylinux_2_N, N the newest glibc version it asks for, on the machine
it was built for."""
import os
import platform
import re

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "prodtag_stamp", "libprodtag-stamp.so.1")


def platform_tag():
    """The versions a library needs are named in its dynamic string table,
    GLIBC_2.N or GLIBC_2.N.M each: the newest is the oldest glibc that loads it."""
    with open(LIBRARY, "rb") as f:
        needed = [int(minor) for minor in re.findall(rb"(?<=\0)GLIBC_2\.(\d+)(?:\.\d+)?(?=\0)", f.read())]
    if not needed:
        raise SystemExit(f"{LIBRARY}: names no glibc version")
    return f"manylinux_2_{max(needed)}_{platform.machine()}"


class NativeDistribution(Distribution):
    """Holds native code: installed where the platform's packages go (not
    purelib), in a wheel of the platform's."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return "py3", "none", platform_tag()


setup(distclass=NativeDistribution, cmdclass={"bdist_wheel": PlatformWheel})
