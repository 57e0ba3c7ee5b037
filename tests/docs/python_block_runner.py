"""Runs python blocks one after another in one namespace, as one session.

    python3 python_block_runner.py COMMAND_FD REPLY_FD

Reads one JSON request per line from COMMAND_FD, {"where": ..., "code": ...},
runs the code, and writes one JSON line to REPLY_FD: null when the block ran,
else the traceback. The blocks' own output goes to stdout and stderr.
"""

import json
import os
import sys
import traceback


def main() -> None:
    commands = os.fdopen(int(sys.argv[1]), "r", encoding="utf-8")
    replies = os.fdopen(int(sys.argv[2]), "w", encoding="utf-8")
    namespace = {"__name__": "__main__"}
    for line in commands:
        request = json.loads(line)
        failure = None
        try:
            exec(compile(request["code"], request["where"], "exec"), namespace)  # noqa: S102
        except BaseException:  # a SystemExit from an example is a failure too
            failure = traceback.format_exc()
        sys.stdout.flush()
        sys.stderr.flush()
        replies.write(json.dumps(failure) + "\n")
        replies.flush()


if __name__ == "__main__":
    main()
