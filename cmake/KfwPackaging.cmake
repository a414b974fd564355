# The Debian package: `cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DKFW_TEST_HOOKS=OFF (tools/build-deb.sh does
# both). Its dependencies come from dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel-fwup)
set(CPACK_PACKAGE_VENDOR "Kestrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrel recorder software <fwup@kestrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Update utility for Kestrel USB dictation recorders")
set(CPACK_PACKAGE_DESCRIPTION
    "One program, kestrel-fwup, that carries a whole update package for a
Kestrel dictation recorder: it finds the recorder, reads its model and
version over vendor SCSI commands, copies the new firmware or voice-guide
contents to it and makes the recorder apply them. A four-page wizard, or a
silent update with a progress dialog. Includes kestrel-recorder-sim, a
virtual recorder for trying the updater without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec starts the program from the desktop menu; udev and udisks2 carry the
# rule that keeps the desktop quiet during an update. The program runs from a
# terminal as root without any of them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, udev, udisks2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
