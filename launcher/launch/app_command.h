// What the application is started with besides the user's arguments: the
// stored arguments, variables and working directory of the build
// (formats/app_settings.h).
#pragma once

// Every stored text is expanded from the environment the launcher was
// given: the arguments before apply_app_environment runs, the variables'
// values all before it sets the first. A text that cannot be expanded ends
// the run with the expansion report and the clean-up (fail_expand_text).

// Appends each stored argument, expanded, to the terminated command line
// `line` (command_line_capacity units) as append_argument does. False when
// the line does not fit.
bool append_stored_arguments(wchar_t* line);

// Sets the stored variables in this process's environment, which the
// application inherits or shares. Runs after the run directory has been
// found: a variable such as TMP must not move it.
void apply_app_environment();
// Puts the launcher's own values of those variables back, for a start that
// goes on in another place: what it expands next sees what this start was
// given.
void restore_own_environment();
// The stored working directory for the application at `application` (the
// main library's or the packed program's path in the run directory), or
// null to inherit the current one.
const wchar_t* app_working_dir(const wchar_t* application);
// Both, changing this process's current directory: for an application
// that runs in this process or in one it starts.
void apply_app_surroundings(const wchar_t* application);
