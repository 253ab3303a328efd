// Telling the system's policy refusing the application (application
// control, a code integrity policy, an image hash it rejects) from every
// other failure to load or start it, and passing such a refusal from a
// child back to its parent, which may then unpack somewhere else.
#pragma once
#include <stdint.h>

// True for the codes a policy refusal of an image reports, as a system
// error or as a status: access disabled by policy, a code integrity policy
// violated, an image hash found invalid. A missing file or directory, a
// full disk or a denied access are not.
bool is_policy_refusal(uint32_t code);

// Parent: an inheritable event for the child about to be created, in a
// variable it inherits. A refusal is told by the event, never by an exit
// code, which the application could return as well.
void offer_refusal_channel();
// Parent: the variable out of the own environment again, once the child
// has inherited it.
void withdraw_refusal_channel_variable();
// Parent, once the child has ended: whether its main library was refused
// by policy before anything of the application ran. The error is the
// child's exit code then.
bool child_was_refused_by_policy();

// Child: takes the event from the variable and removes the variable, before
// anything of the application runs.
void take_refusal_channel();
// Child, after its main library failed to load with `error`: a policy
// refusal is signalled to a parent that offered the channel and ends this
// process with the error as its exit code; anything else returns.
void end_if_refused_by_policy(uint32_t error);
// Child, once the main library is loaded: the event is closed, so that
// nothing the application runs or starts holds it.
void close_refusal_channel();
