// Deciding the mode: is this the re-launched child of a live parent that runs
// the same executable file?
#pragma once

// True for child mode. Never reports and never ends the process for a failed
// check: every failure means parent mode.
bool check_parent();
