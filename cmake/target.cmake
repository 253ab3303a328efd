# Windows cross build: libzstd's decoder, the runtime layer, the launcher
# library (the SDK the packer links applications against) and the target
# tests, which run under Wine.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

# Flags for everything that goes into a launcher image: no exceptions, no
# RTTI, no guard variables for statics, no calls into a C runtime's
# stack-protector support. No -fdata-sections: MinGW's compiler then moves
# zero-initialised statics (the run state) from .bss into .data, which would
# put a quarter megabyte of zeros into every executable.
set(QORVEL_IMAGE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections
    -Wall -Wextra)

include(cmake/zstd.cmake)

add_library(qorvel_core OBJECT)
target_include_directories(qorvel_core PUBLIC ${CMAKE_SOURCE_DIR} ${QORVEL_ZSTD_DIR}/lib)
target_compile_options(qorvel_core PRIVATE ${QORVEL_IMAGE_FLAGS})
target_compile_definitions(qorvel_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN)

add_subdirectory(launcher/rt)
add_subdirectory(launcher/diag)
add_subdirectory(launcher/paths)
add_subdirectory(launcher/payload)
add_subdirectory(launcher/entry)
add_subdirectory(launcher/launch)
add_subdirectory(launcher/rundir)
add_subdirectory(launcher/progress)

# Archives without member dates, owners or modes, whatever the binutils'
# default, so that the SDK is the same file on every build.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# The SDK: one archive with everything a launcher image needs; the packer
# links the per-application object against it. The pieces a test build may
# replace are objects of their own.
get_property(replaceable_pieces GLOBAL PROPERTY QORVEL_REPLACEABLE_PIECES)
set(replaceable_objects)
foreach(piece IN LISTS replaceable_pieces)
  list(APPEND replaceable_objects $<TARGET_OBJECTS:qorvel_${piece}>)
endforeach()
add_library(qorvel_launcher STATIC
  $<TARGET_OBJECTS:qorvel_core> ${replaceable_objects} $<TARGET_OBJECTS:qorvel_rt_image>
  $<TARGET_OBJECTS:zstd_decompress>)
set_target_properties(qorvel_launcher PROPERTIES
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sdk)
add_subdirectory(launcher/program_starter)

# The same code without the image-only pieces, for test programs that carry
# MinGW's C runtime.
add_library(qorvel_testable STATIC $<TARGET_OBJECTS:qorvel_core> ${replaceable_objects}
  $<TARGET_OBJECTS:zstd_decompress>)
target_include_directories(qorvel_testable PUBLIC ${CMAKE_SOURCE_DIR} ${QORVEL_ZSTD_DIR}/lib)
target_compile_definitions(qorvel_testable PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN)

# Links a program without any C runtime: our entry point, our runtime, the
# system DLLs only. Used for launcher images built by CMake and for probes.
set(QORVEL_IMAGE_LINK_OPTIONS -nostdlib -static -Wl,-e,wWinMainCRTStartup -mwindows
    -Wl,--no-insert-timestamp)
function(qorvel_link_crt_free target)
  target_link_options(${target} PRIVATE ${QORVEL_IMAGE_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE qorvel_launcher kernel32 shell32 gcc)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${QORVEL_ZSTD_DIR}/lib)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
  target_compile_options(${target} PRIVATE ${QORVEL_IMAGE_FLAGS})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
endfunction()

# A CRT-free test program ("probe") that runs one scenario named on its
# command line, for behaviour that ends the process.
function(qorvel_add_probe name)
  add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/tests/launcher/support/app_settings_default.cpp)
  qorvel_link_crt_free(${name})
endfunction()

include(cmake/wine.cmake)
include(cmake/QorvelOnefile.cmake)

# The packer from the host build packs the samples and the end-to-end test
# applications.
set(QORVEL_HOST_BUILD "" CACHE PATH "Host build directory that holds the packer")
if(QORVEL_HOST_BUILD AND NOT QORVEL_PACK)
  set(QORVEL_PACK ${QORVEL_HOST_BUILD}/packer/qorvel-pack)
endif()
set(QORVEL_SDK_DIR ${CMAKE_BINARY_DIR}/sdk)

# A DLL for Windows that needs no MinGW runtime DLL at run time.
function(qorvel_add_app_dll name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

add_subdirectory(tests/launcher)
if(QORVEL_PACK)
  add_subdirectory(samples)
  add_subdirectory(tests/fixtures)
  add_subdirectory(tests/e2e)
  add_subdirectory(tests/image)
  add_subdirectory(tests/robustness)
  add_subdirectory(tests/install)
else()
  message(WARNING "QORVEL_HOST_BUILD not set: samples and end-to-end tests are not built")
endif()

include(cmake/debian_package.cmake)

get_property(crt_free_images GLOBAL PROPERTY QORVEL_CRT_FREE_IMAGES)
add_test(NAME image_imports COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check_imports.sh
  ${CMAKE_OBJDUMP} ${crt_free_images})
