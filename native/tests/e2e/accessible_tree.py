#!/usr/bin/env python3
# Prints the accessible tree of the application named on the command line, as a screen reader reads
# it over AT-SPI on the session's accessibility bus, as one JSON object: each node's role, name,
# description, states and children. The web view's document is part of it. The text attributes of
# every object with text are read too, run by run, as Orca 48 reads those of the object around the
# focus: a node whose attributes cannot be read carries "textAttributesError". Ends with status 3
# when no application of that name is on the bus, 4 when the tree cannot be read to its end (the
# message names the last object whose text attributes were read).
#
#   python3 accessible_tree.py NAME
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Deeper than any page of the launcher nests; a guard against a tree that loops.
MAX_DEPTH = 60


# The object whose text attributes were read last, for the message of a tree that breaks off.
last_read = None


# Reads the attributes of each run of the object's text, with the defaults, as Orca does; the error
# of the first read that fails, else None.
def text_attributes_error(accessible):
    try:
        length = Atspi.Text.get_character_count(accessible)
        offset = 0
        while offset < length:
            _, _, end = Atspi.Text.get_attribute_run(accessible, offset, True)
            offset = max(end, offset + 1)
    except GLib.Error as error:
        return error.message
    return None


def node(accessible, depth):
    global last_read
    states = accessible.get_state_set().get_states()
    entry = {
        "role": accessible.get_role_name(),
        "name": accessible.get_name() or "",
        "description": accessible.get_description() or "",
        "states": sorted(Atspi.StateType(state).value_nick for state in states),
        "children": [],
    }
    if "Text" in accessible.get_interfaces():
        error = text_attributes_error(accessible)
        if error is not None:
            entry["textAttributesError"] = error
        last_read = f"{entry['role']} '{entry['name']}'"
    if depth < MAX_DEPTH:
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is not None:
                entry["children"].append(node(child, depth + 1))
    return entry


def main():
    name = sys.argv[1]
    Atspi.set_timeout(5000, 20000)
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_name() == name:
            try:
                tree = node(application, 0)
            except GLib.Error as error:
                print(f"the tree broke off after the text attributes of {last_read}: {error.message}", file=sys.stderr)
                return 4
            json.dump(tree, sys.stdout)
            return 0
    return 3


sys.exit(main())
