// Stored arguments, variables and working directory: expanded when the
// application starts, so that {RUN_DIR} names this run's directory.
#include "launcher/launch/app_command.h"
#include "formats/app_settings.h"
#include "formats/app_text_limits.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/entry/run_state.h"
#include "launcher/launch/launch.h"
#include "launcher/paths/env.h"
#include "launcher/paths/exe_path.h"
#include "launcher/paths/expand.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

// A text can hold no more than a command line or a variable's value; the
// packer refuses a stored text that could expand to more.
constexpr int text_capacity = command_line_capacity;
static_assert(text_capacity == app_text_limits::text_units + 1);
wchar_t expanded[text_capacity];
wchar_t variable_name[text_capacity];
PathBuffer working_dir;

enum WorkingDir { inherit = 0, run_dir = 1, program_dir = 2, launcher_dir = 3 };

const wchar_t* expand_or_fail(const wchar_t* text) {
  if (!expand_app_text(expanded, text, text_capacity)) fail_expand_text(text);
  return expanded;
}

const wchar_t* next_text(const wchar_t* text) { return text + rt::wcslen(text) + 1; }

// The value of a stored variable, the text after the first "=" (none: the
// variable is removed, as with an empty value).
const wchar_t* value_of(const wchar_t* entry) {
  while (*entry && *entry != L'=') ++entry;
  return *entry ? entry + 1 : nullptr;
}

// The stored variables' values, expanded.
wchar_t** expand_all_values() {
  auto values =
      static_cast<wchar_t**>(rt::calloc(qorvel_app_environment_count, sizeof(wchar_t*)));
  if (!values) fail_plain(messages::allocate_memory);
  const wchar_t* entry = qorvel_app_environment;
  for (int i = 0; i < qorvel_app_environment_count; ++i, entry = next_text(entry)) {
    const wchar_t* value = value_of(entry);
    values[i] = rt::wcsdup(value ? expand_or_fail(value) : L"");
    if (!values[i]) fail_plain(messages::allocate_memory);
  }
  return values;
}

// The stored variable's name, in variable_name.
const wchar_t* name_of(const wchar_t* entry) {
  const wchar_t* end = value_of(entry);
  const size_t length = end ? static_cast<size_t>(end - 1 - entry) : rt::wcslen(entry);
  if (length >= text_capacity) fail_expand_text(entry);
  for (size_t i = 0; i < length; ++i) variable_name[i] = entry[i];
  variable_name[length] = 0;
  return variable_name;
}

void set_variable(const wchar_t* entry, const wchar_t* value) {
  SetEnvironmentVariableW(name_of(entry), *value ? value : nullptr);
}

// The launcher's own values of the stored variables (null: absent or
// empty), taken before the first is set.
wchar_t** own_values;

void keep_own_values() {
  if (own_values) return;
  own_values = static_cast<wchar_t**>(rt::calloc(qorvel_app_environment_count, sizeof(wchar_t*)));
  if (!own_values) fail_plain(messages::allocate_memory);
  const wchar_t* entry = qorvel_app_environment;
  for (int i = 0; i < qorvel_app_environment_count; ++i, entry = next_text(entry))
    own_values[i] = env_get_wide(name_of(entry));
}

void folder_of(wchar_t* folder, const wchar_t* path) {
  rt::copy_bounded(folder, path, path_capacity);
  wchar_t* last_backslash = nullptr;
  for (wchar_t* p = folder; *p; ++p) {
    if (*p == L'\\') last_backslash = p;
  }
  if (!last_backslash) return;
  // A drive's root keeps its backslash: "C:" alone is the drive's current
  // directory, not its root.
  last_backslash[last_backslash > folder && last_backslash[-1] == L':' ? 1 : 0] = 0;
}

}  // namespace

bool append_stored_arguments(wchar_t* line) {
  const wchar_t* text = qorvel_app_arguments;
  for (int i = 0; i < qorvel_app_argument_count; ++i, text = next_text(text)) {
    if (!append_argument(line, expand_or_fail(text))) return false;
  }
  return true;
}

void apply_app_environment() {
  if (qorvel_app_environment_count <= 0) return;
  // Every value is expanded before the first is set: a stored TMP must not
  // change what {TEMP} gives a later one.
  wchar_t** values = expand_all_values();
  keep_own_values();
  const wchar_t* entry = qorvel_app_environment;
  for (int i = 0; i < qorvel_app_environment_count; ++i, entry = next_text(entry)) {
    set_variable(entry, values[i]);
    rt::free(values[i]);
  }
  rt::free(values);
}

void restore_own_environment() {
  if (!own_values) return;
  const wchar_t* entry = qorvel_app_environment;
  for (int i = 0; i < qorvel_app_environment_count; ++i, entry = next_text(entry))
    set_variable(entry, own_values[i] ? own_values[i] : L"");
}

const wchar_t* app_working_dir(const wchar_t* application) {
  switch (qorvel_app_working_dir) {
    case run_dir:
      rt::copy_bounded(working_dir, run_state.run_dir, path_capacity);
      return working_dir;
    case program_dir:
      folder_of(working_dir, application);
      return working_dir;
    case launcher_dir:
      folder_of(working_dir, get_own_exe_path(false));
      return working_dir;
    default:
      return nullptr;
  }
}

void apply_app_surroundings(const wchar_t* application) {
  apply_app_environment();
  const wchar_t* dir = app_working_dir(application);
  if (dir && !SetCurrentDirectoryW(dir)) fail(messages::working_dir, GetLastError());
}
