"""A fresh copy of the default site for one test run.

    from sitecopy import make_site
    root = make_site(tmp_path)               # site/ with its Japanese texts
    root = make_site(tmp_path, echo=True)    # ... with echo_message.def as
                                             # bbsdata/message.def

With echo=True every message prints as "[number key conversions]", so a test
asserts which message the host printed and with which arguments.
"""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KAVOBBS_SOURCE") or os.path.normpath(os.path.join(HERE, "..", ".."))
ECHO_MESSAGE_DEF = os.path.join(HERE, "echo_message.def")


def make_site(directory, echo=False):
    """Copies site/ to <directory>/site and returns that path."""
    root = os.path.join(str(directory), "site")
    shutil.copytree(os.path.join(SOURCE, "site"), root)
    if echo:
        shutil.copyfile(ECHO_MESSAGE_DEF, os.path.join(root, "bbsdata", "message.def"))
    return root
