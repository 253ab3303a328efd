# Host build: the packer and the tests that run natively on Linux.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
find_package(GTest REQUIRED)
add_subdirectory(packer)
add_subdirectory(tests/host)
