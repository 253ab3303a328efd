// The child is started while the parent still writes the files, so that
// the system's work of making and initialising a process overlaps with the
// unpacking; it goes on to the main library only once the parent says every
// file is closed. The parent hands it an inheritable event in a variable
// that the child reads and removes before anything of the application runs.
#pragma once

// Parent: creates the event and puts it in the environment the child will
// inherit. False when it cannot be made; the child is then created to wait
// for its first resume instead (create_waiting_child).
bool offer_files_ready_event();
// Parent: the variable out of the own environment again, once the child
// has inherited it.
void withdraw_files_ready_variable();
// Parent: every file is closed.
void signal_files_ready();

// Child: true when this process was handed an event, that is, created by a
// launcher as its child, whether or not that launcher still runs.
bool handed_files_ready_event();

// Child: waits until the parent has signalled, and returns. A child given
// no event has been let run only then and returns at once. A parent that
// ends before it signals ends this process too: what it unpacked is not
// complete.
void wait_for_files_ready();
