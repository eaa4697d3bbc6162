"""End-to-end test of the window as a screen reader meets it, through AT-SPI.

On an X server, a session bus and an accessibility bus of its own, the program runs with Qt's
accessibility bridge on; pyatspi then reads its tree as a screen reader does. Every slider, lock,
button, list and tab must have a name; a slider is named by its row's label and describes its
value with its unit; a lock tells its state and flips through its action; the History and Sounds
lists show their rows. Setting a slider's value through the Value interface must change the sound
as a drag does: the readout follows and the history gains a step. Every process it starts is
stopped by its process id, whatever happens.

Usage: accessibility_test.py PATH_TO_chirpel
"""

import os
import subprocess
import sys

from harness import Session, fail, require_tools, stop, wait_until

TITLE = "Chirpel FX Generator"
pyatspi = None  # imported once the buses run
# A value to set Attack to, as its readout shows it.
ATTACK_VALUE = 0.37


def fresh(accessible):
    """The object as it is now, not as pyatspi cached it."""
    accessible.clear_cache()
    return accessible


def children(accessible):
    fresh(accessible)
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def by_role(controls, role):
    return [c for c in controls if c.getRoleName() == role]


def named(controls, name):
    found = [c for c in controls if fresh(c).name == name]
    if len(found) != 1:
        fail(f"{len(found)} controls named {name!r}, not one")
    return found[0]


def states(accessible):
    return set(fresh(accessible).getState().getStates())


def require_names(controls, role, count=None):
    """Every control of the role has a name of its own; returns the names."""
    names = [fresh(c).name for c in controls]
    if count is not None and len(names) != count:
        fail(f"{len(names)} {role}s, not {count}: {names}")
    if not all(names):
        fail(f"a {role} has no name: {names}")
    if len(set(names)) != len(names):
        fail(f"{role}s share names: {names}")
    return names


def label_of(accessible):
    """The name of what the control says it is labelled by, or None."""
    for relation in fresh(accessible).getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return None


def rows(tree):
    """The table's rows as lists of their cells' texts."""
    table = fresh(tree).queryTable()
    return [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)]
            for r in range(table.nRows)]


def press(accessible):
    """The control's first action (Press, Toggle), as a screen reader's user would do it."""
    action = accessible.queryAction()
    if action.nActions == 0:
        fail(f"{accessible.name!r} has no action")
    action.doAction(0)


def find_button(accessible, name):
    """The push button of that name anywhere beneath the object, or None."""
    for child in children(accessible):
        if child.getRoleName() == "push button" and child.name == name:
            return child
        found = find_button(child, name)
        if found is not None:
            return found
    return None


def find_window(app_pid):
    def window():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app is not None and app.get_process_id() == app_pid:
                frames = children(app)
                if frames and frames[0].childCount > 100:
                    return frames[0]
        return None

    return wait_until(window, "the window on the accessibility bus", timeout=30)


def check_tree(window):
    controls = children(window)
    sliders = by_role(controls, "slider")
    slider_names = require_names(sliders, "slider")
    if slider_names[:2] != ["SuperSample", "Attack"] or slider_names[-1] != "HPF Ramp":
        fail(f"the sliders are not named by their rows' labels: {slider_names}")
    require_names(by_role(controls, "push button"), "push button")
    # Qt names a drop-down list by its item, as is the custom here; its label names the list.
    waves = by_role(controls, "combo box")
    if len(waves) != 1 or label_of(waves[0]) != "Wave Type":
        fail("the wave list is not labelled by its row's label")
    if label_of(named(sliders, "Attack")) != "Attack":
        fail("a slider is not labelled by its row's label")

    boxes = by_role(controls, "check box")
    require_names(boxes, "check box")
    locks = [b for b in boxes if b.name.endswith(" lock")]
    if sorted(lock.name for lock in locks) != sorted(
            name + " lock" for name in slider_names + ["Wave Type"]):
        fail(f"the locks are not named for their sliders and the list: {[b.name for b in locks]}")
    attack_lock = named(locks, "Attack lock")
    # A check box: checked while locked.
    if pyatspi.STATE_CHECKED in states(attack_lock):
        fail("the Attack lock starts locked")
    press(attack_lock)
    wait_until(lambda: pyatspi.STATE_CHECKED in states(attack_lock), "the Attack lock to lock")
    press(attack_lock)
    wait_until(lambda: pyatspi.STATE_CHECKED not in states(attack_lock),
               "the Attack lock to unlock")

    tabs = by_role(controls, "page tab list")
    if len(tabs) != 1 or not fresh(tabs[0]).name:
        fail("the tab bar is missing or has no name")
    tab_names = [t.name for t in by_role(children(tabs[0]), "page tab")]
    if tab_names != ["History", "Sounds"]:
        fail(f"the tabs are named {tab_names}")

    readouts = [c for c in by_role(controls, "label") if fresh(c).name.endswith(" value")]
    require_names(readouts, "readout", count=len(sliders))
    trees = by_role(controls, "tree")
    if sorted(fresh(t).name for t in trees) != ["History", "Sounds"]:
        fail(f"the lists are named {[t.name for t in trees]}")
    history = named(trees, "History")
    steps = rows(history)
    if not steps or not all(steps[-1]):
        fail(f"the History list shows no rows with text: {steps}")
    return controls, history


def check_slider_value(controls, history):
    """Sets Attack through the Value interface, as a screen reader does."""
    attack = named(by_role(controls, "slider"), "Attack")
    readout = named(by_role(controls, "label"), "Attack value")
    value = fresh(attack).queryValue()
    if (value.minimumValue, value.maximumValue) != (-1, 1):
        fail(f"Attack's range is {value.minimumValue} to {value.maximumValue}, not the readout's")
    description = fresh(attack).description
    if " ms" not in description or not description.startswith(f"{value.currentValue:.2f}: "):
        fail(f"Attack's description {description!r} does not give its value "
             f"{value.currentValue} with its unit")
    steps_before = len(rows(history))
    target = ATTACK_VALUE if round(value.currentValue, 2) != ATTACK_VALUE else -ATTACK_VALUE
    value.currentValue = target
    want = f"{target:.2f}"
    wait_until(lambda: fresh(readout).description.startswith(f"Attack {want}"),
               f"the Attack readout to show {want}")
    wait_until(lambda: fresh(attack).description.startswith(want + ": "),
               f"Attack's description to give {want}")
    if round(fresh(attack).queryValue().currentValue, 2) != target:
        fail("Attack's value is not the one set")
    wait_until(lambda: len(rows(history)) == steps_before + 1,
               "the new sound to become a history step")


def check_sounds_list(app, controls):
    """The Sounds tab through its tab's action; Add through its button's; the new row shows."""
    tabs = by_role(controls, "page tab list")[0]
    press(named(by_role(children(tabs), "page tab"), "Sounds"))
    sounds = named(by_role(controls, "tree"), "Sounds")
    headings = [h.name for h in by_role(children(sounds), "table column header")]
    if headings != ["Name", "Length", "Wave", "Loudness", "True peak", "Variations"]:
        fail(f"the Sounds list's columns are {headings}")
    press(named(by_role(controls, "push button"), "Add"))
    # The name box comes up with a free name; its OK takes it.
    ok = wait_until(lambda: find_button(app, "OK"), "the name box's OK")
    press(ok)
    listed = wait_until(lambda: rows(sounds), "a row in the Sounds list")
    if len(listed) != 1 or not listed[0][0] or listed[0][2] not in ("Square", "Saw", "Sine",
                                                                     "Noise"):
        fail(f"the Sounds list shows {listed}")


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool", "dbus-daemon", "dbus-send")
    session = Session()
    try:
        session.start_x_server()
        session.start_accessibility_bus()
        # pyatspi joins the buses named in the environment when it is imported.
        global pyatspi
        import pyatspi
        log_path = os.path.join(session.dir, "chirpel.log")
        with open(log_path, "wb") as log:
            app = session.start([program], stdout=subprocess.DEVNULL, stderr=log)
        session.find_window(TITLE)
        window = find_window(app.pid)
        controls, history = check_tree(window)
        check_slider_value(controls, history)
        check_sounds_list(window.parent, controls)
        # A termination signal ends the program without asking about the set's new sound.
        stop(app)
        if app.returncode != 0:
            with open(log_path, "rb") as log:
                fail(f"the program exited with {app.returncode}: {log.read().decode()!r}")
    except AssertionError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    finally:
        session.stop_all()
    print("accessibility: every control named, a slider set through AT-SPI")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
