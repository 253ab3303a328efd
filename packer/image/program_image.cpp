// Reading an existing program before it is packed.
#include "packer/image/program_image.h"

#include <map>
#include <stdexcept>

#include "packer/image/execution_level.h"
#include "packer/image/image_resources.h"
#include "packer/common/le_bytes.h"
#include "packer/image/link.h"
#include "packer/common/mapped_file.h"
#include "packer/common/pack_error.h"
#include "packer/image/pe_image.h"

namespace fs = std::filesystem;

namespace {

// Checks that a file is a program that can be packed and gathers what is carried over from it.
// inspect_program maps the file, reads its PE facts and rejects a wrong format, machine, DLL flag
// or subsystem with PackError. It then reads icon, version and manifest in separate steps, so a
// damaged resource leaves its own default in place without losing the others. program_icon
// rebuilds the first icon group with new image ids.
constexpr size_t group_header_size = 6, group_entry_size = 14;

// The group directory keeps every entry's size, colours, planes and depth;
// only the image ids change, to 1 to n in the order of the entries.
std::optional<std::vector<Resource>> program_icon(const MappedFile& image, const PeFacts& facts) {
  const std::vector<PeResource> groups =
      read_pe_resources(image.data(), image.size(), facts, rt_group_icon);
  if (groups.empty()) return std::nullopt;
  std::map<uint16_t, const std::vector<uint8_t>*> images;
  const std::vector<PeResource> icons = read_pe_resources(image.data(), image.size(), facts, rt_icon);
  for (const PeResource& icon : icons) {
    // The map points into icons, which must outlive it. Images with string names are left out
    // because a group refers to its images by number, and for a repeated id the first one stays.
    if (icon.id) images.emplace(*icon.id, &icon.data);
  }
  const std::vector<uint8_t>& group = groups[0].data;
  const LeReader bytes(group.data(), group.size(), "icon group");
  const uint32_t count = bytes.u16(4);
  if (count == 0) return std::nullopt;
  LeWriter out;
  const uint8_t* header = bytes.span(0, group_header_size);
  out.append(std::vector<uint8_t>(header, header + group_header_size));
  std::vector<Resource> resources;
  for (uint32_t i = 0; i < count; ++i) {
    // Entries follow the 6-byte header, 14 bytes each: the second starts at 20 and its image id is
    // at 32.
    const uint64_t entry = group_header_size + group_entry_size * uint64_t{i};
    const auto found = images.find(static_cast<uint16_t>(bytes.u16(entry + 12)));
    // One missing image drops the whole icon, so no group is returned that refers to an absent
    // image.
    if (found == images.end()) return std::nullopt;
    const uint8_t* fields = bytes.span(entry, 8);
    out.append(std::vector<uint8_t>(fields, fields + 8));
    // The length is taken from the image itself, not from the group entry, so it agrees with the
    // data stored beside it.
    out.u32(static_cast<uint32_t>(found->second->size()));
    out.u16(i + 1);
    resources.push_back({rt_icon, static_cast<uint16_t>(i + 1), *found->second});
  }
  // The group is added last because its directory is complete only after the loop.
  resources.insert(resources.begin(), {rt_group_icon, 1, std::move(out.bytes())});
  return resources;
}

}  // namespace

ProgramImage inspect_program(const fs::path& program) {
  std::error_code error;
  if (!fs::is_regular_file(program, error)) throw PackError("program not found", program);
  const MappedFile image(program);
  PeFacts facts;
  try {
    // Reader errors do not know the path, so they are rethrown as a PackError that names the
    // program.
    facts = read_pe_facts(image.data(), image.size());
  } catch (const std::runtime_error& problem) {
    throw PackError(std::string("program is not an x86-64 Windows executable (") + problem.what() +
                        ")",
                    program);
  }
  if (facts.machine != pe_machine_amd64) {
    throw PackError("program is not an x86-64 Windows executable (not built for x86-64)", program);
  }
  if (facts.file_characteristics & pe_file_dll) {
    throw PackError("program is a DLL, not an executable", program);
  }
  ProgramImage result;
  // The result already defaults to GUI, so that case needs no assignment.
  if (facts.subsystem == pe_subsystem(Subsystem::console)) {
    result.subsystem = Subsystem::console;
  } else if (facts.subsystem != pe_subsystem(Subsystem::gui)) {
    throw PackError("program is neither a GUI nor a console program (subsystem " +
                        std::to_string(facts.subsystem) + ")",
                    program);
  }
  try {
    // The icon is assigned only once program_icon has returned, so an exception leaves it absent.
    result.icon = program_icon(image, facts);
  } catch (const std::runtime_error&) {
  }
  try {
    const std::vector<PeResource> versions =
        read_pe_resources(image.data(), image.size(), facts, rt_version);
    if (!versions.empty()) result.version = read_version_texts(versions[0].data);
  } catch (const std::runtime_error&) {
  }
  try {
    // Windows reads the manifest of id 1 of a program; other ids are for
    // libraries and isolation contexts.
    for (const PeResource& manifest : read_pe_resources(image.data(), image.size(), facts, rt_manifest)) {
      // A manifest with a string name has an empty id, which compares unequal to 1 and is skipped
      // too.
      if (manifest.id != 1) continue;
      const std::string_view text(reinterpret_cast<const char*>(manifest.data.data()),
                                  manifest.data.size());
      result.uac_level = requested_level(text).value_or(UacLevel::as_invoker);
    }
  } catch (const std::runtime_error&) {
  }
  return result;
}
