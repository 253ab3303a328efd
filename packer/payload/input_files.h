// The files that go into a payload, in payload order, with their record
// names checked: the main library first, then the tree under the root.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct InputFile {
  std::u16string name;  // backslash-separated, as stored in the record
  std::filesystem::path source;
  uint64_t size = 0;  // at collection time; the writer insists it still holds
};

using WarningSink = std::function<void(const std::string&)>;

// Symbolic links under `root`: a link to a regular file is packed as that
// file's contents; links to directories are not followed (no loops) and,
// like other non-regular entries, are skipped with a warning. A dangling
// link is an error. Root files are sorted by record name, comparing UTF-16
// units as unsigned numbers. Throws PackError naming the offending file.
std::vector<InputFile> collect_inputs(const std::filesystem::path& main_library,
                                      const std::optional<std::filesystem::path>& root,
                                      const WarningSink& warn);

// The inputs of a packed program: the stock starter library first, named
// after the program's record with the starter suffix, then the program and,
// with `root`, every file under it (the program must lie inside it).
std::vector<InputFile> collect_program_inputs(const std::filesystem::path& program,
                                              const std::optional<std::filesystem::path>& root,
                                              const std::filesystem::path& starter,
                                              const WarningSink& warn);
