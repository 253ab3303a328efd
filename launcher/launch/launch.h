// Starting the own executable again as the child and waiting for it.
#pragma once
#include <stdint.h>

// Publishes the directory and argument-0 variables, starts the child with the
// re-quoted command line, waits for it and returns its exit code (1 when it
// cannot be read). Ends the run when the child cannot be started. With
// `arguments_as_typed` the child gets the launcher's own arguments as typed
// instead of re-quoted, for a packed program that splits them by its own
// rules.
uint32_t launch_child(bool arguments_as_typed = false);

// Sets QORVEL_ONEFILE_DIRECTORY (the executable's folder) and
// QORVEL_ORIGINAL_ARGV0 (argument 0 as typed) for what the launcher starts.
void publish_directory_and_argv0();

// What starting the child begins with: publishes the variables and writes
// the child's command line into run_state.child_command_line for the own
// executable (run_state.child_exe_path). Returns 0, or the error code for
// the launch report (the line does not fit, no memory to split it).
uint32_t build_child_command(bool arguments_as_typed);
// The same, ending the run with the launch report on an error: for a start
// that runs the main library in its own process with the child's line.
void prepare_child_command(bool arguments_as_typed);

// launch_child in two halves, so that the system's work of making the process
// can overlap with the extraction. The first publishes the variables and
// creates the child, tied to the launcher as the build says (inside its job
// from the start where the system allows it), running up to its wait for
// the files (launcher/launch/files_ready.h); it reports nothing and returns
// 0 or the error code for the launch report. The second reports that
// error, or lets the child go on, waits for it and returns its exit code. A
// child created but never let go on is ended by the clean-up (cleanup_run)
// at once.
uint32_t create_waiting_child(bool arguments_as_typed);
uint32_t run_created_child(uint32_t creation_error);
// create_waiting_child after build_child_command has succeeded, for a line
// built on another thread than the one that creates the child.
uint32_t create_built_child();

// Writes argv (element 0 already the module path) into
// run_state.child_command_line so that the child's C runtime splits it back
// into the same vector. False when the line does not fit (the system takes
// no longer one either).
bool build_child_command_line(int argc, wchar_t** argv);

// Writes `program` (quoted as needed) and, after one space, `arguments`
// unchanged into `line` (command_line_capacity units). False when the line
// does not fit.
bool build_command_line_as_typed(wchar_t* line, const wchar_t* program, const wchar_t* arguments);
// Append to the terminated `line` (command_line_capacity units) one space
// and the argument in the form the C runtime splits back into it, or one
// space and `arguments` unchanged (nothing when they are empty). False when
// the line does not fit.
bool append_argument(wchar_t* line, const wchar_t* argument);
bool append_as_typed(wchar_t* line, const wchar_t* arguments);
