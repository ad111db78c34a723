'''The desktop portal's Inhibit interface, as python3-dbusmock serves it to
the logout-lock test: Inhibit makes a request object, whose Close removes it.
The test's own interface sets how long Inhibit takes to answer (a portal
started on demand is slow) and counts the requests still open.
'''
import time

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
REQUEST_PREFIX = '/org/freedesktop/portal/desktop/request/test/t'
TEST_IFACE = 'org.freedesktop.portal.Test'


def load(mock, parameters):
    mock.next_request = 0
    mock.reply_delay = 0.0
    mock.open_requests = set()

    def close(request):
        path = str(request.__dbus_object_path__)
        mock.open_requests.discard(path)
        mock.RemoveObject(path)

    def inhibit(self, window, flags, options):
        # The request exists before the answer, as with a real portal.
        self.next_request += 1
        path = REQUEST_PREFIX + str(self.next_request)
        self.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', close)])
        self.open_requests.add(path)
        time.sleep(self.reply_delay)
        return dbus.ObjectPath(path)

    def set_reply_delay(self, seconds):
        self.reply_delay = float(seconds)

    def open_count(self):
        return dbus.UInt32(len(self.open_requests))

    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(3))
    mock.AddMethod(MAIN_IFACE, 'Inhibit', 'sua{sv}', 'o', inhibit)
    mock.AddMethod(TEST_IFACE, 'SetReplyDelay', 'd', '', set_reply_delay)
    mock.AddMethod(TEST_IFACE, 'OpenRequests', '', 'u', open_count)
