#!/usr/bin/python3
'''A session manager that takes GNOME's name on the session bus and never
answers: its Inhibit and IsInhibited calls stay unanswered for ever, as a
hung or hostile manager's would. Prints "ready" once it owns the name.'''
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.gnome.SessionManager'


class Silent(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/gnome/SessionManager')
        # The callbacks are kept, so that no reply is ever sent for them.
        self.unanswered = []

    @dbus.service.method(NAME, in_signature='susu', out_signature='u', async_callbacks=('ok', 'error'))
    def Inhibit(self, app_id, toplevel, reason, flags, ok, error):
        self.unanswered.append(ok)

    @dbus.service.method(NAME, in_signature='u', out_signature='b', async_callbacks=('ok', 'error'))
    def IsInhibited(self, flags, ok, error):
        self.unanswered.append(ok)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(NAME, bus)
manager = Silent(bus)
print('ready', flush=True)
GLib.MainLoop().run()
