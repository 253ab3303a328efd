# libzstd's decoder for the launcher image: common + decompress only, no
# legacy formats, no threads, no assembly, built from the fetched source.
set(zlib ${QORVEL_ZSTD_DIR}/lib)
if(NOT EXISTS ${zlib}/zstd.h)
  message(FATAL_ERROR "zstd source missing in ${QORVEL_ZSTD_DIR}: run setup/install.sh")
endif()
add_library(zstd_decompress OBJECT
  ${zlib}/common/entropy_common.c ${zlib}/common/error_private.c
  ${zlib}/common/fse_decompress.c ${zlib}/common/xxhash.c
  ${zlib}/common/zstd_common.c
  ${zlib}/decompress/huf_decompress.c ${zlib}/decompress/zstd_ddict.c
  ${zlib}/decompress/zstd_decompress.c ${zlib}/decompress/zstd_decompress_block.c)
target_include_directories(zstd_decompress PUBLIC ${zlib})
target_compile_definitions(zstd_decompress PRIVATE
  ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 ZSTD_NO_TRACE DEBUGLEVEL=0 NDEBUG
  ZSTD_TRACE=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decompress PRIVATE -O2 -fno-stack-protector
  -fno-asynchronous-unwind-tables -ffunction-sections)
