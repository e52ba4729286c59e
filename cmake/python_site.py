"""Prints the folder where the Python of an install prefix looks for packages:
the venv's site-packages when the prefix is a venv, else the prefix's
site-packages (dist-packages for Debian's Python, which reads those).
Used by cmake --install: python3 python_site.py PREFIX."""
import sys
import sysconfig

prefix = sys.argv[1]
venv = sys.prefix != sys.base_prefix
schemes = sysconfig.get_scheme_names()
scheme = "venv" if venv and "venv" in schemes else "posix_prefix"
path = sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix})
if not venv and "posix_local" in schemes:  # Debian: /usr/local/lib/python3.X/dist-packages
    path = path.replace("site-packages", "dist-packages")
print(path)
