"""A real drag and drop on the window, on an X server of its own: runs the Qt test that drags a
sound code and then plain notes from another window onto the program's, offering a copy or a
move, and expects a copy and a refusal. The offscreen platform the other Qt tests use ends every
drag at once, so this one needs X. Every process it starts is stopped by its process id.

Usage: drag_test.py PATH_TO_qt_tests
"""

import os
import subprocess
import sys

from harness import Session, fail, require_tools

TEST = "QtDrop.ARealDragOfferingAMoveEndsInACopyOrARefusal"


def main(argv):
    binary = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth")
    session = Session()
    try:
        session.start_x_server()
        env = dict(session.env, QT_QPA_PLATFORM="xcb")
        result = subprocess.run([binary, f"--gtest_filter={TEST}", "--gtest_brief=0"], env=env,
                                capture_output=True, text=True, timeout=60)
        print(result.stdout, result.stderr, sep="\n", flush=True)
        if result.returncode != 0:
            fail(f"{TEST} failed")
        if "[  SKIPPED ]" in result.stdout or "[  PASSED  ] 1 test" not in result.stdout:
            fail(f"{TEST} did not run on X")
        print("drag_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"drag_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: drag_test.py PATH_TO_qt_tests")
    sys.exit(main(sys.argv))
