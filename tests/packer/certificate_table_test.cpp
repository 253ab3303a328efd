// Finding a PE image's certificate table from its headers alone, as
// --sign-contents and list do for every payload file: 64-bit and 32-bit
// images, and data that only looks like one.
#include <gtest/gtest.h>

#include "packer/signing/signature_check.h"
#include "packer_test_support.h"

namespace {

constexpr size_t pe_at = 0x40, optional_at = pe_at + 24;

void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The headers of an image of the given optional header magic, with
// `directories` data directories and the certificate table's entry (the
// fifth) set to `offset` and `size` when there is room for it.
Bytes headers(uint16_t magic, uint32_t directories, uint32_t offset, uint32_t size) {
  const size_t directories_at = optional_at + (magic == 0x20B ? 112 : 96);
  Bytes bytes(directories_at + 8 * 16, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  put32(bytes, 0x3C, pe_at);
  bytes[pe_at] = 'P', bytes[pe_at + 1] = 'E';
  bytes[optional_at] = magic & 0xFF, bytes[optional_at + 1] = magic >> 8;
  put32(bytes, directories_at - 4, directories);
  put32(bytes, directories_at + 8 * 4, offset);
  put32(bytes, directories_at + 8 * 4 + 4, size);
  return bytes;
}

TEST(CertificateTable, FoundWhereEachImageKindKeepsIt) {
  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::pair<uint64_t, uint64_t>> table;  // none: not an image
  };
  Bytes no_pe = headers(0x20B, 16, 0x3000, 0x500);
  no_pe[pe_at] = 'N';
  Bytes rom = headers(0x20B, 16, 0x3000, 0x500);
  rom[optional_at] = 0x07, rom[optional_at + 1] = 0x01;
  Bytes far_header = headers(0x20B, 16, 0, 0);
  put32(far_header, 0x3C, 0x7FFFFFF0);
  const Case cases[] = {
      {"PE32+ signed", headers(0x20B, 16, 0x3000, 0x500), std::pair<uint64_t, uint64_t>{0x3000, 0x500}},
      {"PE32+ unsigned", headers(0x20B, 16, 0, 0), std::pair<uint64_t, uint64_t>{0, 0}},
      {"PE32 signed", headers(0x10B, 16, 0x2200, 0x480), std::pair<uint64_t, uint64_t>{0x2200, 0x480}},
      {"PE32 unsigned", headers(0x10B, 16, 0, 0), std::pair<uint64_t, uint64_t>{0, 0}},
      // The entry lies past the directories the image has: it has none.
      {"four directories", headers(0x20B, 4, 0x3000, 0x500), std::pair<uint64_t, uint64_t>{0, 0}},
      {"MZ without PE header", no_pe, std::nullopt},
      {"other optional header", rom, std::nullopt},
      {"PE header beyond the data", far_header, std::nullopt},
      {"text", Bytes{'M', 'Z', ' ', 'o', 'n', 'l', 'y'}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<CertificateTable> table = certificate_table(c.data.data(), c.data.size());
    ASSERT_EQ(table.has_value(), c.table.has_value()) << c.what;
    if (!table) continue;
    EXPECT_EQ(table->offset, c.table->first) << c.what;
    EXPECT_EQ(table->size, c.table->second) << c.what;
    EXPECT_EQ(table->present(), c.table->second != 0) << c.what;
  }
}

}  // namespace
