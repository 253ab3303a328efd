# One install for the whole tool: `cmake --install` of this tree puts the
# launcher SDK under the prefix and runs the host tree's install as well
# (packer, man page, CMake package). The Debian package holds the same under
# /usr: `cpack --config CPackConfig.cmake` in this tree.
install(DIRECTORY ${CMAKE_BINARY_DIR}/sdk/ DESTINATION ${QORVEL_INSTALL_SDK_DIR})
if(QORVEL_HOST_BUILD)
  install(SCRIPT ${QORVEL_HOST_BUILD}/cmake_install.cmake)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorvel)
set(CPACK_PACKAGE_VENDOR qorvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "packs a Windows application into one self-contained executable")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "qorvel-pack turns a main DLL that exports run_code, plus any number of other
files, into one .exe for 64-bit Windows that unpacks itself into a fresh
temporary directory when it starts. The package holds the packer, the
launcher SDK it links against and a CMake package (find_package(Qorvel))
with qorvel_add_onefile.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qorvel developers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The packer's own libraries (libzstd, libpng, the C++ runtime) come from
# dpkg-shlibdeps; `build` also runs MinGW's g++ driver, which links against
# MinGW's import libraries and libgcc, and MinGW's assembler.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64, mingw-w64-x86-64-dev")
# Signing (--sign-*, the sign command) runs osslsigncode; packing does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "osslsigncode")
# The packer is a host program, whatever this tree cross-builds.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
  OUTPUT_STRIP_TRAILING_WHITESPACE)
include(CPack)
