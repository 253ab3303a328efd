// The sweep's oracle. It allows what the launcher must do and, where the
// file system decides (names no packer writes), each of the ways it can go.
#include "sweep_oracle.h"
#include <algorithm>
#include <cctype>
#include <cwchar>
#include <cwctype>
#include <map>
#include <set>
#include "zstd.h"

namespace {

constexpr size_t window = 131072;
// Bytes beyond the point where the records stop that the launcher may still
// decode: its current window and one block into the next.
constexpr size_t decode_reach = 3 * window;
constexpr size_t decode_cap = 64u << 20;
constexpr size_t name_capacity = 1024;  // units, terminator included

// How the frame ended when decoded with the launcher's settings.
enum class FrameEnd { complete, broken, unknown };

struct Decoded {
  std::string bytes;
  // complete: the decoder reported the frame's end (checksum verified);
  // broken: an error, or input used up before that; unknown: more output
  // than the oracle follows.
  FrameEnd end = FrameEnd::unknown;
};

// Decodes the one frame behind the header and stops at its end: the gap and
// the trailer after it are no frame, and the launcher never decodes them.
Decoded decode(const std::string& payload) {
  Decoded out;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer input = {payload.data() + 3, payload.size() - 3, 0};
  std::string chunk(window, '\0');
  bool filled = false;
  while (true) {
    ZSTD_outBuffer output = {chunk.data(), chunk.size(), 0};
    // Input used up counts as the end only when the decoder holds nothing
    // more: the last call did not fill the window.
    if (input.pos >= input.size && !filled) {
      out.end = FrameEnd::broken;
      break;
    }
    size_t result = ZSTD_decompressStream(context, &output, &input);
    filled = output.pos == output.size;
    out.bytes.append(chunk.data(), output.pos);
    if (ZSTD_isError(result)) {
      out.end = FrameEnd::broken;
      break;
    }
    if (result == 0) {
      out.end = FrameEnd::complete;
      break;
    }
    if (out.bytes.size() > decode_cap) break;
  }
  ZSTD_freeDCtx(context);
  return out;
}

std::string fold(const std::wstring& name) {
  std::string out;
  for (wchar_t c : name) out += static_cast<char>(c < 0x80 ? std::toupper(c) : '?');
  return out;
}

std::vector<std::wstring> components(const std::wstring& name, const wchar_t* separators) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : name) {
    if (wcschr(separators, c)) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

bool is_device(const std::wstring& component) {
  std::string base = fold(component.substr(0, component.find(L'.')));
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// A name whose file lands where the name says on any system: plain ASCII
// components, backslashes only, short enough for any path limit.
bool is_plain(const std::wstring& name) {
  if (name.size() > 150) return false;
  for (const std::wstring& part : components(name, L"\\")) {
    if (part.empty() || part.size() > 100 || part.back() == L'.' || is_device(part)) return false;
    for (wchar_t c : part) {
      if (!(iswalnum(c) && c < 0x80) && c != L'_' && c != L'-' && c != L'.') return false;
    }
  }
  return true;
}

// Roughly where path normalisation may put a name that is not plain:
// empty and "." components dropped, trailing dots and spaces cut, either
// slash a separator. Good enough to tell which plain file it could land on.
std::string rough_fold(const std::wstring& name) {
  std::string out;
  for (std::wstring part : components(name, L"\\/")) {
    while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
    if (part.empty()) continue;
    out += (out.empty() ? "" : "\\") + fold(part);
  }
  return out;
}

std::string utf8(const std::wstring& name) {
  std::string out;
  for (wchar_t c : name) out += static_cast<char>(c);  // plain names only
  return out;
}

// Files and directories as the extraction leaves them, with the spelling of
// the first record that made each (the file system keeps that one).
struct Tree {
  std::map<std::string, std::string> dirs;                          // folded -> shown
  std::map<std::string, std::pair<std::string, std::string>> files;  // folded -> shown, data

  // False when a component is an existing file or the name an existing
  // directory: the open fails.
  bool fits(const std::wstring& name) const {
    std::vector<std::wstring> parts = components(name, L"\\");
    std::string folded;
    for (size_t i = 0; i < parts.size(); ++i) {
      folded += (i ? "\\" : "") + fold(parts[i]);
      if (i + 1 < parts.size() ? files.count(folded) : dirs.count(folded)) return false;
    }
    return true;
  }

  void put(const std::wstring& name, const std::string& data) {
    std::vector<std::wstring> parts = components(name, L"\\");
    std::string folded, shown;
    for (size_t i = 0; i < parts.size(); ++i) {
      folded += (i ? "\\" : "") + fold(parts[i]);
      shown += (i ? "\\" : "") + utf8(parts[i]);
      if (i + 1 < parts.size()) {
        shown = dirs.emplace(folded, shown).first->second;
      } else {
        auto [it, added] = files.emplace(folded, std::pair{shown, data});
        if (!added) it->second.second = data;
      }
    }
  }
};

class Follower {
 public:
  Follower(const Decoded& decoded, const std::string& main_library)
      : decoded_(decoded), main_library_(main_library) {}

  Prediction run() {
    for (bool first = true;; first = false) {
      std::wstring name;
      if (!read_name(&name)) return result_;
      if (name.empty()) return first ? fail(Outcome::decode, "the first record is the end record")
                                     : finish();
      if (first) main_name_ = name;
      uint64_t size = 0;
      if (!read_size(&size)) return result_;
      if (name_leaves_run_dir(name)) return fail(Outcome::open, "a name leading outside");
      bool plain = is_plain(name);
      // Wine makes a file or directory of a name with a colon, which Windows
      // refuses or takes as a stream, and then cannot delete it again (its
      // own "rmdir /s" fails on it as well): the run directory stays.
      if (name.find(L':') != std::wstring::npos) result_.allowed |= bit(Outcome::left_behind);
      bool fits = tree_.fits(name);
      if (plain && fits) {
        // The open works.
      } else if (plain && !uncertain_) {
        return fail(Outcome::open, "a name that collides with an earlier file or directory");
      } else {
        // The file system decides: the open or a write may fail, or it works.
        uncertain_ = true;
        result_.allowed |= bit(Outcome::open) | bit(Outcome::unpack);
      }
      if (size > decoded_.bytes.size() - at_) {
        return fail(Outcome::decode, "a record larger than what follows");
      }
      std::string data = decoded_.bytes.substr(at_, size);
      at_ += size;
      if (fits) tree_.put(name, data);
      // What a plain name holds is known only until a name that is not
      // plain may land on the same file.
      if (plain && fits) plain_files_.insert(fold(name));
      if (!plain) plain_files_.erase(rough_fold(name));
      if (first) main_data_ = data;
    }
  }

 private:
  Prediction& fail(Outcome outcome, const char* why) {
    result_.allowed |= bit(outcome);
    result_.reason += why;
    allow_late_decode();
    return result_;
  }

  // The launcher decodes ahead of what it hands out; damage a little beyond
  // the point where the records stop may still be what it meets first.
  void allow_late_decode() {
    if (decoded_.end != FrameEnd::complete && decoded_.bytes.size() < at_ + decode_reach)
      result_.allowed |= bit(Outcome::decode);
  }

  bool need(size_t count) {
    if (decoded_.bytes.size() - at_ >= count) return true;
    fail(Outcome::decode, "the records need more than the frame gives");
    return false;
  }

  bool read_name(std::wstring* name) {
    for (size_t i = 0;; ++i) {
      if (i >= name_capacity) {
        fail(Outcome::overflow, "a name of 1024 or more units");
        return false;
      }
      if (!need(2)) return false;
      wchar_t unit = static_cast<uint8_t>(decoded_.bytes[at_]) |
                     static_cast<uint8_t>(decoded_.bytes[at_ + 1]) << 8;
      at_ += 2;
      if (!unit) return true;
      *name += unit;
    }
  }

  bool read_size(uint64_t* size) {
    if (!need(8)) return false;
    for (int i = 7; i >= 0; --i) *size = *size << 8 | static_cast<uint8_t>(decoded_.bytes[at_ + i]);
    at_ += 8;
    return true;
  }

  Prediction& finish() {
    // The launcher decodes the rest of the frame before it starts the
    // child: a frame that breaks after the end record, a wrong checksum
    // included, fails there.
    if (decoded_.end != FrameEnd::complete) {
      result_.allowed |= bit(Outcome::decode);
      result_.reason += "the frame breaks after the end record; ";
      if (decoded_.end == FrameEnd::broken) return result_;
    }
    const auto& files = tree_.files;
    auto main = files.find(fold(main_name_));
    bool main_as_packed = main != files.end() && main->second.second == main_library_;
    // Without an extension the loader looks for NAME.dll instead.
    std::wstring last = components(main_name_, L"\\/").back();
    bool loads_as_named = last.find(L'.') != std::wstring::npos;
    if (!uncertain_ && main_as_packed && loads_as_named) {
      result_.allowed |= bit(Outcome::normal);
    } else {
      // The main library changed, its name has no extension, or the names
      // were not plain: loading may fail, or a library that loads may do
      // anything of its own.
      result_.allowed |= bit(Outcome::normal) | bit(Outcome::load_dll) | bit(Outcome::entry_point);
      if (main_data_.size() >= 2 && main_data_.compare(0, 2, "MZ") == 0 &&
          main_data_ != main_library_)
        result_.allowed |= bit(Outcome::app_failure);
      result_.reason += "main library or names not as packed";
    }
    // A normal run with the packed main library is the sweep application:
    // it lists the folder it was loaded from, where every plain-named file
    // must show with its contents. With all names plain, the listing is
    // exactly those files.
    if (!main_as_packed || !loads_as_named || !plain_files_.count(fold(main_name_)))
      return result_;
    size_t cut = main_name_.rfind(L'\\');
    std::string folder = cut == std::wstring::npos ? "" : fold(main_name_.substr(0, cut + 1));
    result_.listing_complete = !uncertain_;
    for (const std::string& key : plain_files_) {
      if (key.compare(0, folder.size(), folder) != 0) continue;
      const auto& [shown, data] = files.at(key);
      result_.listing.push_back(listing_line(shown.substr(folder.size()), data));
    }
    std::sort(result_.listing.begin(), result_.listing.end());
    return result_;
  }

  const Decoded& decoded_;
  const std::string& main_library_;
  size_t at_ = 0;
  Prediction result_;
  Tree tree_;
  std::wstring main_name_;
  std::string main_data_;
  std::set<std::string> plain_files_;  // folded
  bool uncertain_ = false;
};

}  // namespace

bool name_leaves_run_dir(const std::wstring& name) {
  for (const std::wstring& part : components(name, L"\\/")) {
    if (!part.empty() && part.find_first_not_of(L". ") == std::wstring::npos) return true;
  }
  return false;
}

std::string listing_line(const std::string& name, const std::string& data) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return name + "\t" + std::to_string(data.size()) + "\t" + hex;
}

Prediction predict(const std::string& payload, const std::string& main_library) {
  if (payload.size() < 3 || payload.compare(0, 3, "VQZ") != 0) {
    Prediction header;
    header.allowed = bit(Outcome::header);
    header.reason = "no header";
    return header;
  }
  Decoded decoded = decode(payload);
  return Follower(decoded, main_library).run();
}
