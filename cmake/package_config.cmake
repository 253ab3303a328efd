# The CMake package an install provides: find_package(Qorvel) gives the
# packer as the imported target Qorvel::qorvel-pack and qorvel_add_onefile.
include(CMakePackageConfigHelpers)
# ARCH_INDEPENDENT: a consumer's pointer size is its Windows target's, which
# has nothing to do with the host packer's.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QorvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(EXPORT QorvelTargets NAMESPACE Qorvel:: DESTINATION ${QORVEL_INSTALL_CMAKE_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/QorvelConfig.cmake
              ${CMAKE_BINARY_DIR}/QorvelConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/QorvelOnefile.cmake
        DESTINATION ${QORVEL_INSTALL_CMAKE_DIR})
