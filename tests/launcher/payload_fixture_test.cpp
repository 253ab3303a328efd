// Payloads made outside the tests, by the packer and by the zstd command-line
// tool, read back record by record: every record is a file of the fixture
// tree with every byte equal, and every file of the tree is a record.
#include <gtest/gtest.h>
#include <filesystem>
#include <set>
#include "launcher/entry/run_state.h"
#include "launcher/payload/extract.h"
#include "launcher/payload/stream.h"
#include "payload_test_support.h"

namespace {

std::wstring fixture_dir() { return program_dir() + L"\\payload_fixtures"; }

std::set<std::wstring> tree_names(const std::wstring& tree) {
  std::set<std::wstring> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(tree).wstring());
  }
  return names;
}

class FixturePayloadTest : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(FixturePayloadTest, EveryRecordIsAFileOfTheTree) {
  std::wstring file = fixture_dir() + L"\\" + GetParam();
  if (!std::filesystem::exists(file)) GTEST_SKIP() << narrow(file) << " was not built";
  const std::wstring tree = fixture_dir() + L"\\tree";
  const std::string payload = read_file(file);
  PayloadStream stream = {};
  open_stream(&stream, payload);

  std::set<std::wstring> seen;
  // Data is read in the extraction's pieces, and now and then in one request
  // that crosses several windows.
  size_t record = 0;
  for (; read_record_name(&stream); ++record) {
    std::wstring name = run_state.record_name;
    if (record == 0) EXPECT_EQ(name, L"main.dll");
    std::string expected = read_file(tree + L"\\" + name);
    uint64_t size = read_record_size(&stream);
    ASSERT_EQ(size, expected.size()) << narrow(name);
    std::string data(size, '\0');
    uint64_t piece = record % 7 == 3 ? size : 32768;
    for (uint64_t at = 0; at < size; at += piece)
      payload_read(&stream, data.data() + at, std::min(piece, size - at));
    EXPECT_TRUE(data == expected) << narrow(name);
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << narrow(name);
  }
  payload_close(&stream);
  EXPECT_EQ(seen, tree_names(tree));
  EXPECT_GT(record, 300u);
}

INSTANTIATE_TEST_SUITE_P(Producers, FixturePayloadTest,
                         ::testing::Values(L"packer_payload.bin", L"cli_payload.bin"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return info.index == 0 ? "packer" : "zstd_tool";
                         });

}  // namespace
