// Which names a payload record may carry: names the launcher can join to its
// run directory and create on any Windows file system without surprises.
#pragma once
#include <string>
#include <string_view>

// Why `name` (backslash-separated, as stored in a record) cannot be used, or
// an empty string when it can. Only the name's own limit of 1023 units is
// enforced: the run directory the launcher prepends is unknown here.
std::string name_problem(std::u16string_view name);

// Key under which two names collide on Windows: each UTF-16 unit upper-cased
// by its simple Unicode mapping, as NTFS compares names.
std::u16string case_fold(std::u16string_view name);
