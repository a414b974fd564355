#!/usr/bin/python3
'''Runs a test program against a mock of the disk manager (udisks2) on a
private system bus, then checks what the mock was asked.

usage: run-with-udisks-mock.py [--expect OBJECT:METHOD ...] TEST-PROGRAM [ARGS...]

Each --expect names a block device or drive object below
/org/freedesktop/UDisks2 ("block_devices/sdb1:Unmount") that must have been
called with that method, and only that, with empty options. Without any, the
ejection and mount tests' own expectations.

Exit code 77 (skipped) when python3-dbusmock or dbus-daemon is missing.
'''

import os
import subprocess
import sys

try:
    import dbus
    import dbusmock
except ImportError:
    print('python3-dbusmock is not installed: skipped')
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = '/org/freedesktop/UDisks2'


def calls(bus, path):
    mock = dbus.Interface(bus.get_object('org.freedesktop.UDisks2', path), dbusmock.MOCK_IFACE)
    return [(str(name), list(args)) for _, name, args in mock.GetCalls()]


def main():
    if subprocess.call(['sh', '-c', 'command -v dbus-daemon'], stdout=subprocess.DEVNULL) != 0:
        print('dbus-daemon is not installed: skipped')
        return 77
    argv = sys.argv[1:]
    expected = []
    while len(argv) >= 2 and argv[0] == '--expect':
        name, method = argv[1].rsplit(':', 1)
        expected.append((ROOT + '/' + name, method))
        argv = argv[2:]
    expected = expected or [(ROOT + '/block_devices/sdb1', 'Unmount'),
                            (ROOT + '/block_devices/sdc', 'Unmount'),
                            (ROOT + '/drives/Kestrel_ZR_40_0001', 'PowerOff'),
                            (ROOT + '/block_devices/sdf1', 'Mount'),
                            (ROOT + '/block_devices/sdg1', 'Mount'),
                            (ROOT + '/block_devices/sdi1', 'Mount')]
    dbusmock.DBusTestCase.start_system_bus()
    try:
        server = dbusmock.DBusTestCase.spawn_server_template(
            os.path.join(HERE, 'udisks2_mock.py'), {}, stdout=subprocess.DEVNULL)[0]
        try:
            result = subprocess.call(argv)
            if result != 0:
                return result
            bus = dbusmock.DBusTestCase.get_dbus(system_bus=True)
            failures = []
            # Options go as an empty dictionary: no interaction, nothing else.
            for path, method in expected:
                seen = calls(bus, path)
                if not seen or any(name != method or args != [dbus.Dictionary({}, signature='sv')]
                                   for name, args in seen):
                    failures.append(f'{path}: {seen}')
            if failures:
                print('unexpected calls:\n  ' + '\n  '.join(failures))
                return 1
            return 0
        finally:
            server.terminate()
            server.wait()
    finally:
        dbusmock.DBusTestCase.stop_dbus(dbusmock.DBusTestCase.system_bus_pid)


if __name__ == '__main__':
    sys.exit(main())
