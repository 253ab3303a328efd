# Running cross-built programs under Wine from CTest: one prefix in the
# build tree, a persistent wineserver for the whole run (fixture "wine").
set(QORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QORVEL_WINE_RUN ${CMAKE_SOURCE_DIR}/tests/wine/run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QORVEL_WINE_RUN})

add_test(NAME wine_start COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/start.sh)
add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/stop.sh)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine
  ENVIRONMENT QORVEL_WINEPREFIX=${QORVEL_WINEPREFIX})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine
  ENVIRONMENT QORVEL_WINEPREFIX=${QORVEL_WINEPREFIX})

# Wine programs run in a scratch directory of their own: a fault in a
# deletion under test can never reach the build tree through the current
# directory.
set(QORVEL_TEST_CWD ${CMAKE_BINARY_DIR}/test-cwd)
file(MAKE_DIRECTORY ${QORVEL_TEST_CWD})

# Adds a test that runs a Windows program under Wine.
function(qorvel_add_wine_test name)
  add_test(NAME ${name} COMMAND ${QORVEL_WINE_RUN} ${ARGN} WORKING_DIRECTORY ${QORVEL_TEST_CWD})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT QORVEL_WINEPREFIX=${QORVEL_WINEPREFIX} TIMEOUT 600)
endfunction()

# GoogleTest, cross-built from Debian's source package.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# A GoogleTest program for the target, linked statically so that Wine needs
# no MinGW runtime DLLs.
function(qorvel_add_gtest name)
  # The per-application settings the packer generates, with their defaults;
  # named as a source because an archive member would come too late on the
  # link line.
  add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/tests/launcher/support/app_settings_default.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest_main qorvel_test_support)
  target_link_options(${name} PRIVATE -static)
  qorvel_add_wine_test(${name} $<TARGET_FILE:${name}>)
endfunction()
