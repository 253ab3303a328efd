# Where an install puts each part. Both trees include this, so the SDK lands
# where the installed packer looks for it.
include(GNUInstallDirs)
set(QORVEL_INSTALL_SDK_DIR ${CMAKE_INSTALL_DATADIR}/qorvel/sdk)
# Not CMAKE_INSTALL_LIBDIR: on Debian that is lib/<host triple>, where a
# MinGW consumer project's find_package does not look.
set(QORVEL_INSTALL_CMAKE_DIR lib/cmake/Qorvel)
