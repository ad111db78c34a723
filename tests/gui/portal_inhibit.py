'''The desktop portal's Inhibit interface, as python3-dbusmock serves it to
the logout-lock test: Inhibit makes a request object at the path that the
caller's handle_token names, answers on it with its Response signal, and
only a granted request stays until its Close. The answer goes out before
the reply to the call, the order that a caller which listens only once the
reply has come misses. The test's own interface names the caller (dbusmock
does not tell a method who called it), sets how long Inhibit takes to
answer (a portal started on demand is slow) and what it answers, and counts
the requests still open.
'''
import time

import dbus
from dbusmock.mockobject import objects

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
REQUEST_PREFIX = '/org/freedesktop/portal/desktop/request/'
TEST_IFACE = 'org.freedesktop.portal.Test'


def load(mock, parameters):
    mock.next_request = 0
    mock.reply_delay = 0.0
    mock.response = 0
    mock.caller = 'unknown'
    mock.open_requests = set()

    def close(request):
        path = str(request.__dbus_object_path__)
        mock.open_requests.discard(path)
        mock.RemoveObject(path)

    def inhibit(self, window, flags, options):
        self.next_request += 1
        token = str(options.get('handle_token', 't%d' % self.next_request))
        path = REQUEST_PREFIX + self.caller + '/' + token
        self.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', close)])
        self.open_requests.add(path)
        time.sleep(self.reply_delay)
        objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                 [dbus.UInt32(self.response), dbus.Dictionary({}, signature='sv')])
        if self.response != 0:
            self.open_requests.discard(path)
            self.RemoveObject(path)
        return dbus.ObjectPath(path)

    def set_caller(self, unique_name):
        self.caller = str(unique_name).lstrip(':').replace('.', '_')

    def set_reply_delay(self, seconds):
        self.reply_delay = float(seconds)

    def set_response(self, response):
        self.response = int(response)

    def open_count(self):
        return dbus.UInt32(len(self.open_requests))

    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(3))
    mock.AddMethod(MAIN_IFACE, 'Inhibit', 'sua{sv}', 'o', inhibit)
    mock.AddMethod(TEST_IFACE, 'SetCaller', 's', '', set_caller)
    mock.AddMethod(TEST_IFACE, 'SetReplyDelay', 'd', '', set_reply_delay)
    mock.AddMethod(TEST_IFACE, 'SetResponse', 'u', '', set_response)
    mock.AddMethod(TEST_IFACE, 'OpenRequests', '', 'u', open_count)
