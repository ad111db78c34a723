'''A stand-in for the document portal, as python3-dbusmock serves it to the
Wayland and accessibility tests: xdg-desktop-portal asks it for its mount
point at start (from 1.18 on it serves nothing without an answer), and the
real one would FUSE-mount a folder in the test's runtime folder that
outlasts the test.
'''
import dbus

BUS_NAME = 'org.freedesktop.portal.Documents'
MAIN_OBJ = '/org/freedesktop/portal/documents'
MAIN_IFACE = 'org.freedesktop.portal.Documents'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(4))
    mock.AddMethod(MAIN_IFACE, 'GetMountPoint', '', 'ay',
                   'ret = dbus.ByteArray(b"/nonexistent/brimlock-test-doc\\0")')
