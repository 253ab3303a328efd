// The shape of a leftover's name, from the run directory's template: which
// templates give one, and which names have it.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "launcher/rundir/leftover_names.h"

namespace {

TEST(LeftoverNames, ATemplateGivesItsLastComponentWhenThatAloneChangesFromRunToRun) {
  struct Case {
    const wchar_t* run_dir_template;
    const wchar_t* shape;  // null: none
  } cases[] = {
      {L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", L"onefile_{PID}_{TIME_US}_{RANDOM}"},
      {L"{TEMP}\\custom_{PID}_{RANDOM}", L"custom_{PID}_{RANDOM}"},
      {L"{cache_dir}\\{Company}\\runs\\run_{Time}", L"run_{Time}"},
      {L"{TEMP}/app-{random}", L"app-{random}"},
      // Nothing in the name that makes it a run's own.
      {L"{TEMP}\\app_{TIME_US}", nullptr},
      {L"{TEMP}\\{COMPANY}", nullptr},
      // A changing part in a folder: the folder this run looks in is not
      // that of the others.
      {L"{TEMP}\\{PID}\\app", nullptr},
      {L"{TEMP}\\run_{RANDOM}\\{PID}", nullptr},
      {L"custom_{PID}", nullptr},
      {L"{TEMP}\\custom_{PID", nullptr},
  };
  for (const Case& c : cases) {
    const wchar_t* shape = leftover_name_shape(c.run_dir_template);
    if (!c.shape) {
      EXPECT_EQ(shape, nullptr) << testing::PrintToString(std::wstring(c.run_dir_template));
    } else {
      ASSERT_NE(shape, nullptr) << testing::PrintToString(std::wstring(c.run_dir_template));
      EXPECT_EQ(std::wstring(shape), c.shape);
    }
  }
}

TEST(LeftoverNames, ANameMatchesOnlyTheExactShape) {
  struct Case {
    const wchar_t* name;
    const wchar_t* shape;
    bool matches;
    DWORD pid;
  } cases[] = {
      {L"onefile_4711_012345_Ab-_9zZ0aB1", L"onefile_{PID}_{TIME_US}_{RANDOM}", true, 4711},
      {L"custom_8_Ab-_9zZ0aB1", L"custom_{pid}_{Random}", true, 8},
      {L"run_133485408000000000", L"run_{TIME}", true, 0},
      {L"run_", L"run_{TIME}", false, 0},
      {L"run_12a", L"run_{TIME}", false, 0},
      {L"custom_08_Ab-_9zZ0aB1", L"custom_{PID}_{RANDOM}", false, 0},
      {L"custom__Ab-_9zZ0aB1", L"custom_{PID}_{RANDOM}", false, 0},
      {L"custom_8_Ab-_9zZ0aB", L"custom_{PID}_{RANDOM}", false, 0},
      {L"custom_8_Ab-_9zZ0aB12", L"custom_{PID}_{RANDOM}", false, 0},
      {L"custom_8_Ab-_9zZ0a.1", L"custom_{PID}_{RANDOM}", false, 0},
      {L"Custom_8_Ab-_9zZ0aB1", L"custom_{PID}_{RANDOM}", false, 0},
      {L"custom_8_Ab-_9zZ0aB1.old", L"custom_{PID}_{RANDOM}", false, 0},
      {L"onefile_4711_12345_Ab-_9zZ0aB1", L"onefile_{PID}_{TIME_US}_{RANDOM}", false, 0},
      {L"onefile_4711_1234567_Ab-_9zZ0aB1", L"onefile_{PID}_{TIME_US}_{RANDOM}", false, 0},
      {L"onefile_99999999999_012345_Ab-_9zZ0aB1", L"onefile_{PID}_{TIME_US}_{RANDOM}", false, 0},
      // Other placeholders stand for their value in this launcher (the
      // test program's settings).
      {L"x_Marrowfield_12", L"x_{COMPANY}_{TIME}", true, 0},
      {L"x_Marrowfiel_12", L"x_{COMPANY}_{TIME}", false, 0},
      {L"x_marrowfield_12", L"x_{COMPANY}_{TIME}", false, 0},
  };
  for (const Case& c : cases) {
    DWORD pid = 99;
    EXPECT_EQ(matches_name_shape(c.name, c.shape, &pid), c.matches)
        << testing::PrintToString(std::wstring(c.name));
    if (c.matches) EXPECT_EQ(pid, c.pid);
  }
}

}  // namespace
