// The run state's one definition, in zero-initialised static storage.
#include "launcher/entry/run_state.h"

RunState run_state;
