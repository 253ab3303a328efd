// A child expands the template its parent used: the parent names a
// fallback's number in QORVEL_ONEFILE_PLACE, and names nothing for the run
// directory's own.
#include "launcher/entry/run_dir_places.h"
#include "launcher/diag/messages.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "launcher/launch/app_command.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

// Keeps the template in use, place 0 being the run directory's own and higher numbers the
// fallbacks, together with the directories refused so far. Choosing a place also updates the
// environment variable, from which a child picks the same template.
constexpr char variable[] = "QORVEL_ONEFILE_PLACE";
constexpr int place_limit = 1 + run_dir_fallback_limit;

const wchar_t* place_template = qorvel_app_run_dir;

// The places refused so far, for the report.
PathBuffer refused_dirs[place_limit];
int refused_count;

// The fallback templates lie one after the other, each terminated.
const wchar_t* template_at(int place) {
  if (place == 0) return qorvel_app_run_dir;
  const wchar_t* spec = qorvel_app_run_dir_fallbacks;
  // Place 3 skips two templates, each with its terminator.
  for (int i = 1; i < place; ++i) spec += rt::wcslen(spec) + 1;
  return spec;
}

}  // namespace

int run_dir_place_count() {
  const int fallbacks = qorvel_app_run_dir_fallback_count;
  // Clamping keeps the count between 1 and place_limit, the size of refused_dirs.
  return 1 + (fallbacks < 0 ? 0 : fallbacks > run_dir_fallback_limit ? run_dir_fallback_limit
                                                                      : fallbacks);
}

void use_run_dir_place(int place) {
  place_template = template_at(place);
  // Unset, so that a number left by an earlier fallback cannot reach the child.
  if (place == 0) {
    env_unset(variable);
    return;
  }
  // One digit is written, so places must stay below 10.
  const wchar_t name[2] = {static_cast<wchar_t>(L'0' + place), 0};
  env_set(variable, name);
}

bool use_parents_run_dir_place() {
  wchar_t* name = env_get(variable);
  if (!name) {
    place_template = qorvel_app_run_dir;
    return true;
  }
  const int place = name[0] - L'0';
  // "0", "12", an empty value or a place past the count is rejected, leaving the template
  // unchanged.
  const bool named = name[0] >= L'1' && !name[1] && place < run_dir_place_count();
  rt::free(name);
  if (named) place_template = template_at(place);
  return named;
}

const wchar_t* run_dir_template_in_use() { return place_template; }

void refused_by_policy_at(const wchar_t* dir, uint32_t error) {
  if (refused_count < place_limit) rt::copy_bounded(refused_dirs[refused_count++], dir, path_capacity);
  // Returns while refusals are fewer than places; the last one prints them all and exits with 2.
  if (refused_count < run_dir_place_count()) {
    restore_own_environment();
    return;
  }
  rt::print(rt::Stream::err, messages::refused_by_policy);
  for (int i = 0; i < refused_count; ++i)
    rt::print(rt::Stream::err, i ? ", %ls" : "%ls", refused_dirs[i]);
  rt::print(rt::Stream::err, messages::refused_by_policy_fixes, static_cast<unsigned long>(error));
  rt::flush_all();
  rt::exit(2);
}
