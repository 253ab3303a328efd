// Walks the application tree and turns each file into a checked record name.
#include "packer/payload/input_files.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "packer/payload/name_rules.h"
#include "packer/common/pack_error.h"
#include "packer/common/utf.h"
#include "formats/payload_format.h"

namespace fs = std::filesystem;

namespace {

// Joins the components of a relative path with backslashes. A Linux file
// name may itself hold a backslash, which would silently turn into a
// directory level on Windows, so that is refused here.
std::u16string record_name(const fs::path& relative, const fs::path& source) {
  std::u16string name;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (text.find('\\') != std::string::npos) {
      throw PackError("backslash in a file name", source);
    }
    const auto units = utf8_to_utf16(text);
    if (!units) throw PackError("file name is not valid UTF-8", source);
    // The separator goes between components, not after them: sub/a.txt becomes sub\a.txt.
    if (!name.empty()) name.push_back(u'\\');
    name += *units;
  }
  // The rules run on the joined name because the length limit applies to the whole path, not to
  // one component.
  const std::string problem = name_problem(name);
  if (!problem.empty()) throw PackError(problem, source);
  return name;
}

// The relative path of `file` below `root`, if it lies inside it.
std::optional<fs::path> inside(const fs::path& file, const fs::path& root) {
  // Works on the text of the paths alone, so both must be spelled the same way. /app/lib/x against
  // /app gives lib/x; /srv/x against /app gives ../srv/x and is refused. An empty result means no
  // relative path could be formed.
  const fs::path relative = file.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

// Drops "." and ".." by text without resolving links, so a linked file keeps the name it was
// given.
fs::path absolute_normal(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

uint64_t regular_file_size(const fs::path& path, const std::string& role) {
  std::error_code error;
  // fs::status follows symbolic links, so a link to a regular file passes and the size below is
  // that of its target.
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) throw PackError(role + " not found", path);
  if (!fs::is_regular_file(status)) throw PackError(role + " is not a regular file", path);
  const uint64_t size = fs::file_size(path, error);
  if (error) throw PackError("cannot read the size of " + role + " (" + error.message() + ")", path);
  return size;
}

// Compares the folded names, so Readme.txt and README.TXT collide, and so do two identical names.
// The map points into `files`, which must not change while this runs.
void check_case_collisions(const std::vector<InputFile>& files) {
  std::map<std::u16string, const InputFile*> seen;
  for (const InputFile& file : files) {
    const auto [it, added] = seen.emplace(case_fold(file.name), &file);
    if (!added) {
      throw PackError("two names differ only in letter case: " + it->second->source.string() +
                      " and " + file.source.string());
    }
  }
}

// Every file under `root` but the one at `skip`, unsorted.
void add_root_files(std::vector<InputFile>& files, const fs::path& root,
                    const std::optional<fs::path>& skip, const WarningSink& warn) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) throw PackError("cannot read directory (" + error.message() + ")", root);
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    const fs::path relative = entry.path().lexically_relative(root);
    // Links are tested first because is_directory and is_regular_file look through them: a link to
    // a directory would otherwise be passed over below without its warning, and a dangling one
    // would not be an error.
    if (entry.is_symlink(error)) {
      const fs::file_status target = fs::status(entry.path(), error);
      if (error || !fs::exists(target)) {
        throw PackError("symbolic link points nowhere", entry.path());
      }
      if (!fs::is_regular_file(target)) {
        warn("not packed, symbolic link to something other than a file: " +
             entry.path().string());
        continue;
      }
    } else if (entry.is_directory(error)) {
      // A directory yields no record of its own; the iterator descends into it by itself. An empty
      // directory therefore leaves no trace in the payload.
      continue;
    } else if (!entry.is_regular_file(error)) {
      warn("not packed, not a regular file: " + entry.path().string());
      continue;
    }
    // The caller has already put this file at the front. Listing it twice would make
    // check_case_collisions reject the whole set.
    if (skip && relative == *skip) continue;
    files.push_back({record_name(relative, entry.path()), entry.path(),
                     regular_file_size(entry.path(), "file")});
  }
  // A failed increment can also end the loop through its condition, so the error is looked at once
  // more here; otherwise a partly read tree would pass as complete.
  if (error) throw PackError("cannot read directory (" + error.message() + ")", root);
}

// The path of `file` relative to `root` when it lies inside it, also when
// either is reached through a symbolic link.
std::optional<fs::path> relative_to_root(const fs::path& file, const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) throw PackError("root is not a directory", root);
  // The paths as given come first, so a link inside the root keeps its own place there even if its
  // target lies elsewhere. Resolving links is the fallback: with /data/link pointing to /data/app
  // as root, /data/link/x.dll first gives ../link/x.dll, then x.dll.
  std::optional<fs::path> relative = inside(absolute_normal(file), absolute_normal(root));
  if (!relative) relative = inside(fs::weakly_canonical(file), fs::weakly_canonical(root));
  return relative;
}

void sort_and_check(std::vector<InputFile>& files) {
  // The first entry keeps its place, since payload order puts the main library or starter there.
  // `files` must not be empty, or begin() + 1 would be out of range.
  std::stable_sort(files.begin() + 1, files.end(),
                   [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  check_case_collisions(files);
}

}  // namespace

std::vector<InputFile> collect_inputs(const fs::path& main_library,
                                      const std::optional<fs::path>& root,
                                      const WarningSink& warn) {
  std::vector<InputFile> files;
  InputFile main{{}, main_library, regular_file_size(main_library, "main library")};
  const std::optional<fs::path> main_relative =
      root ? relative_to_root(main_library, *root) : std::nullopt;
  // Without a root, or for a library outside it, the bare file name is used and the library lands
  // at the top level.
  main.name = record_name(main_relative ? *main_relative : main_library.filename(), main_library);
  files.push_back(std::move(main));
  // For a library outside the root main_relative is empty and nothing is skipped; a root file of
  // the same name then ends in a collision error.
  if (root) add_root_files(files, *root, main_relative, warn);
  sort_and_check(files);
  return files;
}

std::vector<InputFile> collect_program_inputs(const fs::path& program,
                                              const std::optional<fs::path>& root,
                                              const fs::path& starter, const WarningSink& warn) {
  const uint64_t program_size = regular_file_size(program, "program");
  std::optional<fs::path> relative;
  if (root) {
    relative = relative_to_root(program, *root);
    if (!relative)
      throw PackError(
          "program is not inside the root directory (give the --root that holds it, or none)",
          program);
  }
  const std::u16string name = record_name(relative ? *relative : program.filename(), program);
  std::u16string starter_name = name;
  // Each char is widened to one UTF-16 unit, which is right for an ASCII suffix. Appending to the
  // full record name keeps the starter in the program's directory.
  for (const char* p = payload_format::program_starter_suffix; *p; ++p) starter_name.push_back(*p);
  // Checked again because the suffix lengthens the name: a program name right at the length limit
  // is valid, but its starter name is not.
  const std::string problem = name_problem(starter_name);
  if (!problem.empty()) throw PackError(problem, program);

  std::vector<InputFile> files;
  files.push_back({starter_name, starter, regular_file_size(starter, "stock main library")});
  if (root) {
    // Nothing is skipped here: the program is one of the root's files and gets its record from
    // this walk. Only without a root must it be added by hand.
    add_root_files(files, *root, std::nullopt, warn);
  } else {
    files.push_back({name, program, program_size});
  }
  sort_and_check(files);
  return files;
}
