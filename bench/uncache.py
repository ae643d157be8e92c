#!/usr/bin/env python3
"""Lets the page cache go of the files named (their own pages only, once
they are on the disk): a benchmark's file then starts where a file that
nobody has read for a while starts."""
import os
import sys

for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
