// Record names with a component of dots and spaces only, which can put a file
// outside the run directory: a damaged or forged payload holding one is
// refused with the open message and nothing appears outside; names that
// merely contain dots still unpack, and their run directory is removed
// (the shell's delete missed names beginning with two dots).
#include <gtest/gtest.h>
#include <windows.h>
#include "sweep_image.h"
#include "sweep_oracle.h"
#include "sweep_payloads.h"
#include "sweep_run.h"

namespace {

struct NameCase {
  std::wstring name;
  bool refused;
};

class RecordNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new LauncherImage(load_launcher_image(QORVEL_SWEEP_LAUNCHER));
    main_library_ = new std::string(read_file(QORVEL_SWEEP_APP));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete main_library_;
  }
  void SetUp() override { sandbox_ = make_sandbox(L"qorvel_names"); }
  void TearDown() override { remove_sandbox(sandbox_); }

  // The sweep's application with record `index` renamed.
  RunReport run_renamed(size_t index, const std::wstring& name) {
    std::vector<AppFile> files = sweep_app_files(*main_library_);
    files[index].name = name;
    std::string payload = make_payload(record_stream(files), sweep_frame_settings()[0]);
    Prediction prediction = predict(payload, *main_library_);
    return run_in_sandbox(sandbox_, image_with_payload(*image_, payload), prediction, 60000);
  }

  static LauncherImage* image_;
  static std::string* main_library_;
  Sandbox sandbox_;
};

LauncherImage* RecordNames::image_ = nullptr;
std::string* RecordNames::main_library_ = nullptr;

TEST_F(RecordNames, ADotsOnlyComponentIsRefusedAndNothingLandsOutside) {
  // The sandbox's temporary folder lies three levels down, so every one of
  // these would land inside the sandbox, where the runner sees it.
  const NameCase table[] = {
      {L"..\\escape.txt", true},
      {L"..\\..\\..\\escape.txt", true},
      {L"data\\..\\..\\escape.txt", true},
      {L"sub/../../escape.txt", true},
      {L"..", true},
      {L".. \\..\\spaced.txt", true},
      {L"...\\dots.txt", true},
      {L"data\\.\\dot.txt", true},
      {L"a..b.txt", false},
      {L".hidden\\x.txt", false},
      {L"data\\..name.txt", false},
      {L"..canary.txt", false},
      {L"..\u2024.txt", false},
  };
  for (size_t record : {size_t{0}, size_t{2}}) {
    for (const NameCase& c : table) {
      RunReport report = run_renamed(record, c.name);
      std::string label = "record " + std::to_string(record) + " named " + narrow(c.name);
      if (!c.refused) {
        EXPECT_EQ(report.outcome, Outcome::normal) << label << ": " << report.note << report.err;
        continue;
      }
      EXPECT_EQ(report.outcome, Outcome::open) << label << ": " << report.note << report.err;
      EXPECT_NE(report.err.find(narrow(c.name) + "' for writing."), std::string::npos)
          << label << ": " << report.err;
    }
  }
}

// Names that read as absolute paths land inside the run directory, or are
// refused: nothing appears at the top of the drive (the runner looks there).
TEST_F(RecordNames, AbsoluteNamesLeaveTheDriveRootAlone) {
  for (const wchar_t* name : {L"C:\\absolute.txt", L"\\leading.txt", L"\\\\?\\C:\\prefixed.txt"}) {
    RunReport report = run_renamed(2, name);
    EXPECT_NE(report.outcome, Outcome::outside_write) << narrow(name) << ": " << report.note;
    EXPECT_NE(report.outcome, Outcome::crash)
        << narrow(name) << ": exit " << std::hex << report.exit_code << " " << report.note
        << "\n  out: " << report.out << "\n  err: " << report.err;
  }
}

}  // namespace
