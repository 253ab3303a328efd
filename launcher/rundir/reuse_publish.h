// Putting a directory unpacked for reuse into place, and tidying the folder
// it lives in: other payloads' directories and crashed starts' leftovers.
//
// Names beside the published directory <name> (= <stem>-<digest>):
//   .<name>.staging-<pid>_<random>      a start unpacking
//   .<name>.old-<pid>_<random>_<n>      a directory moved aside for removal
#pragma once

// The staging directory's path for the published directory `target`, from
// QORVEL_ONEFILE_PARENT and QORVEL_ONEFILE_RANDOM (made when absent), so a
// child computes its parent's.
void staging_path(wchar_t* path, const wchar_t* target);

enum class Publication {
  own,    // the staging directory is now the published one
  other,  // another start's published directory passed the check instead
  none,   // the published one fails the check and cannot be replaced (in use)
  lost,   // the staging directory went into place but did not stay there, or
          // what has its name is no longer what was unpacked
};

// Renames the complete staging directory, held since it was made
// (run_dir_hold.h), to `target` (never replacing anything), through a
// handle checked by file id to be what was unpacked. Where something is there already it is checked: a
// complete one is taken and the staging directory removed; a broken one
// that no process uses is moved aside, removed and replaced. Own and
// other leave the published directory held (reuse_check.h), none the
// staging directory.
Publication publish_run_dir(const wchar_t* staging, const wchar_t* target);

// The published directory at `target`, held by this start, whose main
// library or program turned out damaged: the hold is let go and the
// directory moved aside and removed, as a directory that fails the check.
// False when it cannot be moved (an instance runs from it).
bool set_aside_published(const wchar_t* target);

// In the folder holding `target`: removes staging and moved-aside
// directories of this name stem whose process is gone, and, with
// `other_versions`, published directories of the same stem with another
// digest that no process uses. Bounded like the sweep; reports nothing.
void tidy_reuse_folder(const wchar_t* target, bool other_versions);
