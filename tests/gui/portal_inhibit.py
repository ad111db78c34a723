'''The desktop portal's Inhibit interface, as python3-dbusmock serves it to
the logout-lock test: Inhibit makes a request object, whose Close removes it.
'''
import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    mock.next_request = 0
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(3))
    mock.AddMethod(MAIN_IFACE, 'Inhibit', 'sua{sv}', 'o', '''
self.next_request += 1
path = '/org/freedesktop/portal/desktop/request/test/t%d' % self.next_request
self.AddObject(path, 'org.freedesktop.portal.Request', {},
               [('Close', '', '', 'objects[\\'/org/freedesktop/portal/desktop\\'].RemoveObject(self.__dbus_object_path__)')])
ret = dbus.ObjectPath(path)
''')
