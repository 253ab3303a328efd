# Tests of the payload reader and the extraction, included from
# CMakeLists.txt. The launcher carries only zstd's decoder; the tests make
# their own frames with its compressor, which never reaches a launcher image.
set(zlib ${QORVEL_ZSTD_DIR}/lib)
add_library(payload_test_zstd_compress STATIC
  ${zlib}/compress/fse_compress.c ${zlib}/compress/hist.c ${zlib}/compress/huf_compress.c
  ${zlib}/compress/zstd_compress.c ${zlib}/compress/zstd_compress_literals.c
  ${zlib}/compress/zstd_compress_sequences.c ${zlib}/compress/zstd_compress_superblock.c
  ${zlib}/compress/zstd_double_fast.c ${zlib}/compress/zstd_fast.c ${zlib}/compress/zstd_lazy.c
  ${zlib}/compress/zstd_ldm.c ${zlib}/compress/zstd_opt.c)
target_compile_definitions(payload_test_zstd_compress PRIVATE
  ZSTD_DISABLE_ASM=1 ZSTD_NO_TRACE DEBUGLEVEL=0 NDEBUG ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(payload_test_zstd_compress PRIVATE -O2)
# The shared entropy and hash code comes with the decoder in the testable library.
target_link_libraries(payload_test_zstd_compress PUBLIC qorvel_testable)

add_library(payload_test_support STATIC payload_test_support.cpp)
target_link_libraries(payload_test_support PUBLIC payload_test_zstd_compress qorvel_test_support)

# Fixtures: a tree of a few hundred files and payloads of it, one made by the
# zstd command-line tool and, when a host build with the packer is known, one
# made by the packer.
find_program(QORVEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(payload_fixtures ${CMAKE_CURRENT_BINARY_DIR}/payload_fixtures)
add_custom_command(OUTPUT ${payload_fixtures}/tree.stamp ${payload_fixtures}/cli_payload.bin
  COMMAND ${QORVEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/payload_fixtures.py ${payload_fixtures}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/payload_fixtures.py
  COMMENT "Payload fixtures: tree and zstd tool payload")
set(payload_fixture_files ${payload_fixtures}/tree.stamp ${payload_fixtures}/cli_payload.bin)
set(payload_packer ${QORVEL_HOST_BUILD}/packer/qorvel-pack)
if(QORVEL_HOST_BUILD AND EXISTS ${payload_packer})
  add_custom_command(OUTPUT ${payload_fixtures}/packer_payload.bin
    COMMAND ${payload_packer} payload --main tree/main.dll --root tree -o packer_payload.bin --quiet
    DEPENDS ${payload_fixtures}/tree.stamp ${payload_packer}
    WORKING_DIRECTORY ${payload_fixtures}
    COMMENT "Payload fixtures: packer payload")
  list(APPEND payload_fixture_files ${payload_fixtures}/packer_payload.bin)
else()
  message(STATUS "No packer in QORVEL_HOST_BUILD: the packer payload fixture is skipped")
endif()
add_custom_target(payload_fixtures ALL DEPENDS ${payload_fixture_files})

qorvel_add_probe(payload_probe payload_probe.cpp)
qorvel_add_gtest(payload_test payload_stream_test.cpp payload_stream_process_test.cpp
  payload_extract_test.cpp payload_fixture_test.cpp payload_run_dir_test.cpp
  payload_record_order_test.cpp)
target_link_libraries(payload_test PRIVATE payload_test_support)
add_dependencies(payload_test payload_probe payload_fixtures)

# Its own program: it replaces the runtime's heap to make copies fail, and it
# resets the list of known directories between tests.
qorvel_add_gtest(payload_created_dirs_test payload_created_dirs_test.cpp)
target_link_libraries(payload_created_dirs_test PRIVATE payload_test_support)


# Its own program: it links a stand-in for flush_file that records the calls.
qorvel_add_gtest(payload_flush_test payload_flush_test.cpp)
target_link_libraries(payload_flush_test PRIVATE payload_test_support)
