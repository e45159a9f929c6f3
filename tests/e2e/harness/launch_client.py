"""A small GTK launcher window for the Wayland lane, run with the system Python.

A compositor gives out an activation token only for a request tied to a real input
event of a focused client. This window stands in for a desktop's launcher or panel:
on each key press it asks its display's launch context for a token, as launchers do.

  launch_client.py launch PROGRAM [ARGS...]   start the program through GIO with the
        launch context (GLib hands the token to the child); prints "exit STATUS"
  launch_client.py token                      print "token TOKEN" (for a D-Bus call
        such as ProvideXdgActivationToken, made by the test)

Prints "ready" once its window is mapped. The window's title is "velmora-launcher".
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gio, Gtk  # noqa: E402

TITLE = "velmora-launcher"


def say(text):
    print(text, flush=True)


def main():
    mode, rest = sys.argv[1], sys.argv[2:]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(240, 120)

    def on_key(widget, event):
        context = widget.get_display().get_app_launch_context()
        context.set_timestamp(event.time)
        if mode == "token":
            info = Gio.AppInfo.create_from_commandline(
                "true", None, Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
            token = context.get_startup_notify_id(info, [])
            say(f"token {token or ''}")
            return True
        info = Gio.AppInfo.create_from_commandline(
            GLib.shell_quote(rest[0]) + "".join(" " + GLib.shell_quote(a) for a in rest[1:]),
            None, Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)

        def on_pid(_info, pid, _data):
            # A wait status: the exit code, or -1 for a death by signal.
            GLib.child_watch_add(GLib.PRIORITY_DEFAULT, pid, lambda _pid, status: say(
                f"exit {status >> 8 if (status & 0x7f) == 0 else -1}"))

        info.launch_uris_as_manager([], context, GLib.SpawnFlags.DO_NOT_REAP_CHILD, None, None,
                                    on_pid, None)
        say("launched")
        return True

    window.connect("key-press-event", on_key)
    window.connect("map-event", lambda *_: say("ready"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
