'''A disk manager (udisks2) on a private system bus, for the updater's
ejection and mount tests: the manager (with GetBlockDevices), the block
devices of a two-LUN recorder (sdb1 and sdc) and its drive, a block without a
drive (sda), a recorder whose volume and drive stay busy (sdd1, sdd), and for
mounting: an unmounted recorder volume (sdf1), a mounted one (sdg1), a disk
without a filesystem (sdh), a volume whose mount fails (sdi1) and one for the
whole chain from the device's arrival (sdj1). Each block
has its DeviceNumber (major 8, minor as the kernel would give).

Mount of an unmounted filesystem fills MountPoints and answers the mount
point; of a mounted one it fails with AlreadyMounted.

Unmount of a mounted filesystem empties its MountPoints; of an unmounted one
it fails with NotMounted; of a busy one with DeviceBusy. PowerOff of the busy
drive fails with DeviceBusy. Every call is in the mock's call log
(org.freedesktop.DBus.Mock.GetCalls on each object).
'''

import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'
ROOT = '/org/freedesktop/UDisks2'

RECORDER = ROOT + '/drives/Kestrel_ZR_40_0001'
BUSY = ROOT + '/drives/Kestrel_ZR_40_0002'

UNMOUNT = '''
mounts = self.Get("org.freedesktop.UDisks2.Filesystem", "MountPoints")
if self.__dict__.get("kfw_busy"):
    raise dbus.exceptions.DBusException("Target is busy", name="org.freedesktop.UDisks2.Error.DeviceBusy")
if len(mounts) == 0:
    raise dbus.exceptions.DBusException("Not mounted", name="org.freedesktop.UDisks2.Error.NotMounted")
self.Set("org.freedesktop.UDisks2.Filesystem", "MountPoints", dbus.Array([], signature="ay"))
'''

MOUNT = '''
mounts = self.Get("org.freedesktop.UDisks2.Filesystem", "MountPoints")
if self.__dict__.get("kfw_mount_fails"):
    raise dbus.exceptions.DBusException("wrong fs type", name="org.freedesktop.UDisks2.Error.Failed")
if len(mounts) != 0:
    raise dbus.exceptions.DBusException("Already mounted", name="org.freedesktop.UDisks2.Error.AlreadyMounted")
ret = "/media/root/" + self.kfw_label
self.Set("org.freedesktop.UDisks2.Filesystem", "MountPoints",
         dbus.Array([dbus.ByteArray(ret.encode() + b"\\0")], signature="ay"))
'''

GET_BLOCK_DEVICES = '''
ret = dbus.Array([dbus.ObjectPath(p) for p in sorted(objects) if p.startswith("/org/freedesktop/UDisks2/block_devices/")], signature="o")
'''

MINORS = {'sda': 0, 'sdb': 16, 'sdb1': 17, 'sdc': 32, 'sdd': 48, 'sdd1': 49,
          'sdf1': 81, 'sdg1': 97, 'sdh': 112, 'sdi1': 129, 'sdj1': 145}

POWER_OFF_BUSY = '''
raise dbus.exceptions.DBusException("Device is busy", name="org.freedesktop.UDisks2.Error.DeviceBusy")
'''


def mount_points(path):
    return dbus.Array([dbus.ByteArray(path.encode() + b'\0')], signature='ay', variant_level=1)


def add_block(mock, name, drive, mount=None, busy=False, label=None, mount_fails=False):
    path = ROOT + '/block_devices/' + name
    mock.AddObject(path, BLOCK, {
        'Device': dbus.ByteArray(('/dev/' + name).encode() + b'\0', variant_level=1),
        'DeviceNumber': dbus.UInt64(8 * 256 + MINORS[name], variant_level=1),
        'Drive': dbus.ObjectPath(drive, variant_level=1),
    }, [])
    if mount is not None or label is not None:
        block = mockobject_of(mock, path)
        points = mount_points(mount) if mount is not None else dbus.Array([], signature='ay', variant_level=1)
        block.AddProperties(FILESYSTEM, {'MountPoints': points})
        block.AddMethods(FILESYSTEM, [('Unmount', 'a{sv}', '', UNMOUNT), ('Mount', 'a{sv}', 's', MOUNT)])
        block.kfw_busy = busy
        block.kfw_label = label or name
        block.kfw_mount_fails = mount_fails


def mockobject_of(mock, path):
    from dbusmock import mockobject
    return mockobject.objects[path]


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4', variant_level=1)})
    mock.AddMethods(MAIN_IFACE, [('GetBlockDevices', 'a{sv}', 'ao', GET_BLOCK_DEVICES)])
    mock.AddObject(RECORDER, DRIVE, {
        'Vendor': dbus.String('KESTREL', variant_level=1),
        'Model': dbus.String('ZR-40', variant_level=1),
        'CanPowerOff': dbus.Boolean(True, variant_level=1),
    }, [('PowerOff', 'a{sv}', '', '')])
    mock.AddObject(BUSY, DRIVE, {
        'CanPowerOff': dbus.Boolean(True, variant_level=1),
    }, [('PowerOff', 'a{sv}', '', POWER_OFF_BUSY)])
    add_block(mock, 'sdb', RECORDER)
    add_block(mock, 'sdb1', RECORDER, '/media/user/REC A')
    add_block(mock, 'sdc', RECORDER, '/media/user/CARD')
    add_block(mock, 'sdd', BUSY)
    add_block(mock, 'sdd1', BUSY, '/media/user/BUSY', busy=True)
    add_block(mock, 'sda', '/')
    add_block(mock, 'sdf1', RECORDER, label='RECORDER')
    add_block(mock, 'sdg1', RECORDER, mount='/media/user/TAKEN')
    add_block(mock, 'sdh', RECORDER)
    add_block(mock, 'sdi1', RECORDER, label='BROKEN', mount_fails=True)
    add_block(mock, 'sdj1', RECORDER, label='ARRIVED')
