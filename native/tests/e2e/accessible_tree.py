#!/usr/bin/env python3
# Prints the accessible tree of the application named on the command line, as a screen reader reads
# it over AT-SPI on the session's accessibility bus, as one JSON object: each node's role, name,
# description, states and children. The web view's document is part of it. Ends with status 3 when
# no application of that name is on the bus.
#
#   python3 accessible_tree.py NAME
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Deeper than any page of the launcher nests; a guard against a tree that loops.
MAX_DEPTH = 60


def node(accessible, depth):
    states = accessible.get_state_set().get_states()
    entry = {
        "role": accessible.get_role_name(),
        "name": accessible.get_name() or "",
        "description": accessible.get_description() or "",
        "states": sorted(Atspi.StateType(state).value_nick for state in states),
        "children": [],
    }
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
            json.dump(node(application, 0), sys.stdout)
            return 0
    return 3


sys.exit(main())
