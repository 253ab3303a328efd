// An update's first start: an application shipped as one reusing executable
// is updated by replacing that file, and most files of the new version are
// byte for byte those of the version unpacked beside it. They are taken from
// that directory instead of unpacked again.
#pragma once

// Looks in the folder of the published directory `target` (the product's
// folder) for the newest complete directory of another version of the
// application (<version>-<digest> of another version or payload, its marker
// naming it) whose files mean what this
// payload's mean (formats/manifest_format.h), and moves it to `staging`
// (run_state.run_dir) through a handle with delete access, which no hold
// shares and which the system refuses while a file in it is open: a version
// that still runs keeps its directory whole. Then holds it as this start's
// staging directory, removes everything in it the manifest does not name,
// and has the extraction keep each file that holds its record's bytes, read
// and compared with the stored digest (launcher/payload/overlapped_extract.h).
// False when there is none, or it cannot be taken: nothing was moved then,
// and the caller unpacks into a directory of its own.
bool adopt_previous_version(const wchar_t* target);
