#!/usr/bin/python3
# A window of another application for the window tests on Wayland: a plain GTK 3 window that comes
# up in front and takes the focus, as the player's browser or file manager would. It reads commands
# from its standard input, one a line, and answers each on its standard output:
#   launch FILE   starts the desktop entry FILE with this window's launch context, as a desktop's
#                 dock or a file manager does, so the compositor hands the start an activation
#                 token made for this window; answers "launched TOKEN" ("launched" for none)
#   arm FILE      the same at the next key press the window gets, with that key press's time, as
#                 a player's key or click starts an entry; answers "armed" at once
#   present       asks for the focus again; answers "presented"
#   activate TOKEN  asks for the focus with the activation token TOKEN that another program was
#                 handed, as a file manager that already runs does when it is started again with
#                 a token; answers "activating"
# It prints "ready" once its window is mapped and "keyboard" when the keyboard's focus enters it.
#
#   front_window.py --title TITLE --app-id APP_ID
import argparse
import ctypes
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def answer(text):
    print(text, flush=True)


# GTK 3 has no introspected call that gives a Wayland display a token to present with; the C one is
# called on the display's pointer.
def set_startup_token(display, token):
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    gdk = ctypes.CDLL("libgdk-3.so.0")
    gdk.gdk_wayland_display_set_startup_notification_id.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    gdk.gdk_wayland_display_set_startup_notification_id(get_pointer(display.__gpointer__, None), token.encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--app-id", required=True)
    options = parser.parse_args()
    GLib.set_prgname(options.app_id)
    Gtk.init(None)

    window = Gtk.Window(title=options.title)
    window.set_default_size(480, 320)
    window.add(Gtk.Label(label=options.title))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: answer("ready") or False)

    armed = []

    def launch(path, time=Gdk.CURRENT_TIME):
        context = Gdk.Display.get_default().get_app_launch_context()
        context.set_timestamp(time)
        tokens = []
        context.connect("launched", lambda _c, _info, data: tokens.append(data.lookup_value("startup-notification-id", None)))
        try:
            Gio.DesktopAppInfo.new_from_filename(path).launch([], context)
        except GLib.Error as error:
            answer(f"failed {error.message}")
            return
        token = tokens[0].get_string() if tokens and tokens[0] is not None else ""
        answer(f"launched {token}".rstrip())

    def on_command(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        command, _, argument = line.strip().partition(" ")
        if command == "launch":
            launch(argument)
        elif command == "arm":
            armed[:] = [argument]
            answer("armed")
        elif command == "present":
            window.present()
            answer("presented")
        elif command == "activate":
            set_startup_token(Gdk.Display.get_default(), argument)
            window.present()
            answer("activating")
        else:
            answer(f"unknown {command}")
        return True

    def on_key(_window, event):
        if armed:
            launch(armed.pop(), event.time)
        return False

    window.connect("key-press-event", on_key)
    window.connect("focus-in-event", lambda *_: answer("keyboard") or False)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
    window.show_all()
    window.present()
    Gtk.main()


if __name__ == "__main__":
    main()
