// What the reuse tests compare directories by: every entry below a
// directory with its size, last write time and file id, and the probe's own
// listing of the files it runs beside.
#pragma once
#include <cstdint>
#include <map>
#include <string>

std::wstring folder_of(const std::wstring& path);
std::wstring name_of(const std::wstring& path);

struct Facts {
  uint64_t size, written, id;
  bool operator==(const Facts&) const = default;
};
// By path below `dir`, directories included.
std::map<std::wstring, Facts> snapshot(const std::wstring& dir);

// The probe's "list-files" of the directory a start of `exe` ran from: a
// sorted line per file with its size and a hash of its contents.
std::string list_files(const std::wstring& exe);
