"""Runs a program line of a Windows host of the end-to-end tests (see host.sh).

    python3 windows_program.py 'tar -zxf "tmp dir\\a.tar.gz" -C .\\-site'

A Windows program gets its command line whole and splits it into arguments
itself, by the C runtime's rules: blanks and tabs outside double quotes end
an argument; a backslash is literal unless backslashes run up to a double
quote, where each pair gives one backslash and an odd one makes the quote
literal. Windows then reads a backslash in a path as a separator, as it does
a slash. So the Unix program (tar, scp) runs with the arguments so split and
every backslash made a slash.
"""

import os
import sys


def split(line):
    args = []
    arg = []
    in_arg = False
    quoted = False
    i = 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            run = len(line) - i - len(line[i:].lstrip("\\"))
            i += run
            if line[i:i + 1] == '"':
                arg.append("\\" * (run // 2))
                if run % 2:
                    arg.append('"')
                    i += 1
            else:
                arg.append("\\" * run)
            in_arg = True
            continue
        if c == '"':
            quoted = not quoted
            in_arg = True
        elif c in " \t" and not quoted:
            if in_arg:
                args.append("".join(arg))
                arg = []
                in_arg = False
        else:
            arg.append(c)
            in_arg = True
        i += 1
    if in_arg:
        args.append("".join(arg))
    return args


def main():
    args = [arg.replace("\\", "/") for arg in split(sys.argv[1])]
    os.execvp(args[0], args)


if __name__ == "__main__":
    main()
