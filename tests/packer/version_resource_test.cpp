// The version resource read back with a parser of its own: block lengths,
// 4-byte alignment, keys in order, the fixed words and the texts.
#include <gtest/gtest.h>

#include "packer/common/pack_error.h"
#include "packer/image/version_resource.h"
#include "packer_test_support.h"

namespace {

struct Block {
  uint16_t value_length = 0, type = 0;
  std::u16string key;
  Bytes value;
  std::vector<Block> children;
};

uint16_t u16_at(const Bytes& data, size_t at) {
  return static_cast<uint16_t>(data.at(at) | (data.at(at + 1) << 8));
}

size_t align4(size_t at) { return (at + 3) / 4 * 4; }

// Parses the block at `at`, which ends no later than `limit`.
Block parse_block(const Bytes& data, size_t at, size_t limit) {
  EXPECT_EQ(at % 4, 0u) << "block at " << at << " is not 4-byte aligned";
  const size_t length = u16_at(data, at);
  const size_t end = at + length;
  EXPECT_LE(end, limit) << "block at " << at << " overruns its parent";
  Block block;
  block.value_length = u16_at(data, at + 2);
  block.type = u16_at(data, at + 4);
  size_t p = at + 6;
  while (const char16_t unit = u16_at(data, p)) {
    block.key.push_back(unit);
    p += 2;
  }
  p = align4(p + 2);
  // Text values count UTF-16 units with the terminator, binary ones bytes.
  const size_t value_bytes = block.type == 1 ? 2u * block.value_length : block.value_length;
  block.value.assign(data.begin() + static_cast<long>(p), data.begin() + static_cast<long>(p + value_bytes));
  p += value_bytes;
  for (p = align4(p); p < end; p = align4(p)) {
    block.children.push_back(parse_block(data, p, end));
    p += u16_at(data, p);
  }
  EXPECT_EQ(p, align4(end));
  return block;
}

std::u16string text_of(const Block& block) {
  std::u16string text;
  for (size_t i = 0; i + 1 < block.value.size(); i += 2) {
    text.push_back(static_cast<char16_t>(block.value[i] | (block.value[i + 1] << 8)));
  }
  EXPECT_TRUE(!text.empty() && text.back() == 0) << "text value without its terminator";
  if (!text.empty()) text.pop_back();
  return text;
}

std::vector<uint32_t> words(const Bytes& value) {
  std::vector<uint32_t> result;
  for (size_t i = 0; i + 3 < value.size(); i += 4) {
    result.push_back(value[i] | (value[i + 1] << 8) | (value[i + 2] << 16) | (uint32_t{value[i + 3]} << 24));
  }
  return result;
}

TEST(VersionResource, LayoutKeysAndValues) {
  struct Case {
    BuildSettings settings;
    uint32_t version_ms, version_ls;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
  };
  BuildSettings custom;
  custom.company = "\xc3\x96lwerk & S\xc3\xb6hne \xf0\x9f\x94\xa6";  // a surrogate pair at the end
  custom.product = "P";
  custom.version = "1.2.65535.40";
  custom.internal_name = "ab";
  custom.original_filename = "abc.exe";
  const Case cases[] = {
      {BuildSettings{}, 0x001B0002, 0,
       {{u"CompanyName", u"Marrowfield"}, {u"ProductName", u"Marrowfield Lanternkeep"},
        {u"FileDescription", u"Marrowfield Lanternkeep"}, {u"ProductVersion", u"27.2.0.0"},
        {u"FileVersion", u"27.2.0.0"}, {u"OriginalFilename", u"Marrowfield_Lanternkeep.exe"},
        {u"InternalName", u"Marrowfield_Lanternkeep"}}},
      {custom, 0x00010002, 0xFFFF0028,
       {{u"CompanyName", u"\u00d6lwerk & S\u00f6hne \U0001F526"}, {u"ProductName", u"P"},
        {u"FileDescription", u"P"}, {u"ProductVersion", u"1.2.65535.40"},
        {u"FileVersion", u"1.2.65535.40"}, {u"OriginalFilename", u"abc.exe"},
        {u"InternalName", u"ab"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.version);
    const Bytes data = version_resource(c.settings);
    ASSERT_EQ(u16_at(data, 0), data.size());
    const Block root = parse_block(data, 0, data.size());
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    EXPECT_EQ(root.type, 0);
    EXPECT_EQ(words(root.value),
              (std::vector<uint32_t>{0xFEEF04BD, 0, c.version_ms, c.version_ls, c.version_ms,
                                     c.version_ls, 0x3F, 0, 4, 1, 0, 0, 0}));
    ASSERT_EQ(root.children.size(), 2u);

    const Block& string_info = root.children[0];
    EXPECT_EQ(string_info.key, u"StringFileInfo");
    ASSERT_EQ(string_info.children.size(), 1u);
    const Block& table = string_info.children[0];
    EXPECT_EQ(table.key, u"000004b0");
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    for (const Block& entry : table.children) {
      EXPECT_EQ(entry.type, 1) << "text entry";
      strings.emplace_back(entry.key, text_of(entry));
    }
    EXPECT_EQ(strings, c.strings);

    const Block& var_info = root.children[1];
    EXPECT_EQ(var_info.key, u"VarFileInfo");
    ASSERT_EQ(var_info.children.size(), 1u);
    EXPECT_EQ(var_info.children[0].key, u"Translation");
    EXPECT_EQ(var_info.children[0].type, 0);
    EXPECT_EQ(var_info.children[0].value, (Bytes{0x00, 0x00, 0xB0, 0x04}));
  }
}

TEST(VersionResource, TextsTooLongForSixteenBitLengthsAreRefused) {
  BuildSettings settings;
  settings.company = std::string(20000, 'x');  // fits a string entry alone
  settings.product = std::string(20000, 'y');  // twice: product and description
  EXPECT_THROW(version_resource(settings), UsageError);
  settings.product = std::string(1, 'P');
  EXPECT_NO_THROW(version_resource(settings));
  settings.company = std::string(70000, 'x');
  EXPECT_THROW(version_resource(settings), UsageError);
}

}  // namespace
