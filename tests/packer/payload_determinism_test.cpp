// The same inputs give the same payload bytes, whatever the number of
// compression threads and however often they are packed.
#include <gtest/gtest.h>

#include "packer_test_support.h"

namespace {

TEST(PayloadDeterminism, SameBytesForAnyThreadCount) {
  ScratchDir dir;
  const auto main = dir.write("app/main.dll", pattern_bytes(300000, 7));
  // Compressible data for several compression jobs at level 1 (2 MiB
  // each): on such input zstd's single-threaded mode (0 workers) gives
  // another frame than its worker mode, so the default must not be 0.
  Bytes data = pattern_bytes(5 << 20, 8);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>('a' + (byte & 15));
  dir.write("app/data/blob.bin", data);
  dir.write("app/data/small.txt", "small");

  CompressionOptions options;
  options.level = 1;
  options.threads = 1;
  const Bytes one = pack(dir, main, dir / "app", options);
  EXPECT_EQ(pack(dir, main, dir / "app", options), one);
  options.threads = 2;
  EXPECT_EQ(pack(dir, main, dir / "app", options), one);
  options.threads = 3;
  EXPECT_EQ(pack(dir, main, dir / "app", options), one);
  options.threads = 0;  // one per core
  EXPECT_EQ(pack(dir, main, dir / "app", options), one);
}

TEST(PayloadDeterminism, CommandLineThreadsGiveIdenticalFiles) {
  ScratchDir dir;
  const auto main = dir.write("app/main.dll", pattern_bytes(500000, 9));
  const std::string out1 = (dir / "t1.bin").string(), out2 = (dir / "t2.bin").string();
  const std::string main_arg = main.string(), root = (dir / "app").string();
  ASSERT_EQ(run_packer({"payload", "--main", main_arg, "--root", root, "-o", out1, "--level", "5",
                        "--threads", "1", "--quiet"}).status, 0);
  ASSERT_EQ(run_packer({"payload", "--main", main_arg, "--root", root, "-o", out2, "--level=5",
                        "--threads=2", "--quiet"}).status, 0);
  EXPECT_EQ(read_bytes(out1), read_bytes(out2));
}

}  // namespace
