// Linking and checking the launcher image.
#include "packer/image/link.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "packer/common/mapped_file.h"
#include "packer/common/output_file.h"
#include "packer/common/pack_error.h"
#include "packer/image/pe_image.h"
#include "packer/common/process.h"

namespace fs = std::filesystem;

namespace {

// HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT | TERMINAL_SERVER_AWARE.
constexpr uint16_t expected_dll_characteristics = 0x8160;
constexpr uint16_t relocs_stripped = 0x0001;
constexpr uint16_t large_address_aware = 0x0020;
constexpr uint16_t subsystem_windows_gui = 2;
constexpr uint16_t subsystem_windows_console = 3;

// The header values the link flags below set, as the check reads them back.
struct ExpectedField {
  const char* name;
  uint64_t PeFacts::*wide;
  uint16_t PeFacts::*narrow;
  uint64_t value;
};

const ExpectedField expected_fields[] = {
    {"machine", nullptr, &PeFacts::machine, pe_machine_amd64},
    {"subsystem major version", nullptr, &PeFacts::subsystem_major, 6},
    {"subsystem minor version", nullptr, &PeFacts::subsystem_minor, 0},
    {"operating system major version", nullptr, &PeFacts::os_major, 6},
    {"operating system minor version", nullptr, &PeFacts::os_minor, 0},
    {"stack reserve", &PeFacts::stack_reserve, nullptr, 0x968000},
    {"stack commit", &PeFacts::stack_commit, nullptr, 0x1000},
    {"heap reserve", &PeFacts::heap_reserve, nullptr, 0x100000},
    {"heap commit", &PeFacts::heap_commit, nullptr, 0x1000},
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

uint16_t pe_subsystem(Subsystem subsystem) {
  return subsystem == Subsystem::console ? subsystem_windows_console : subsystem_windows_gui;
}

fs::path launcher_archive(const fs::path& sdk_dir) { return sdk_dir / "libqorvel_launcher.a"; }

void require_sdk_file(const fs::path& file, const std::string& what) {
  std::error_code error;
  if (!fs::is_regular_file(file, error))
    throw PackError(what + " not found (give --sdk DIR or set QORVEL_SDK)", file);
}

void require_compiler(const std::string& compiler) {
  if (!find_program(compiler))
    throw PackError("MinGW g++ driver not found (give --cc COMPILER or set QORVEL_CC)", compiler);
}

fs::path program_starter_library(const fs::path& sdk_dir) {
  return sdk_dir / "qorvel_program_main.dll";
}

std::vector<std::string> link_command(const LinkJob& job, const fs::path& exe) {
  // ld for PE32+ sets the large-address-aware flag itself and has no option
  // for it. Stack and heap take "reserve,commit", which -Wl would split at
  // the comma, so those go through -Xlinker. A missing entry symbol is only
  // a warning to ld (it then starts at .text), hence --require-defined.
  // Sections start on page boundaries in the file as in memory, so that a
  // loader can map the payload from the file instead of copying it: Wine
  // reads any section it cannot map into private memory, the whole payload
  // in the parent and again in the child.
  // The console image differs only in its subsystem: the same entry, the
  // same runtime start-up, the same settings.
  const bool console = job.subsystem == Subsystem::console;
  std::vector<std::string> args = {
      job.compiler, "-nostdlib", "-static", console ? "-mconsole" : "-mwindows",
      "-Wl,-e,wWinMainCRTStartup", "-Wl,--require-defined,wWinMainCRTStartup",
      console ? "-Wl,--subsystem,console:6.0" : "-Wl,--subsystem,windows:6.0",
      "-Wl,--major-os-version,6", "-Wl,--minor-os-version,0",
      "-Xlinker", "--stack=0x968000,0x1000", "-Xlinker", "--heap=0x100000,0x1000",
      "-Wl,--dynamicbase", "-Wl,--high-entropy-va", "-Wl,--nxcompat", "-Wl,--tsaware",
      "-Wl,--no-insert-timestamp", "-Wl,--gc-sections", "-Wl,--file-alignment,0x1000", "-s",
      "-o", exe.string(), job.app_object.string()};
  if (job.resources_object) args.push_back(job.resources_object->string());
  args.push_back(launcher_archive(job.sdk_dir).string());
  for (const char* lib : {"-lkernel32", "-lshell32", "-lgcc"}) args.emplace_back(lib);
  return args;
}

std::string launcher_image_problem(const fs::path& exe, std::optional<Subsystem> subsystem) {
  const MappedFile image(exe);
  PeFacts facts;
  try {
    facts = read_pe_facts(image.data(), image.size());
  } catch (const std::runtime_error& error) {
    return std::string("linked image is unreadable (") + error.what() + ")";
  }
  for (const std::string& dll : facts.imports) {
    const std::string name = upper(dll);
    if (name != "KERNEL32.DLL" && name != "SHELL32.DLL") {
      return "linked image imports " + dll + ", only KERNEL32.dll and SHELL32.dll are allowed";
    }
  }
  if (facts.dll_characteristics != expected_dll_characteristics) {
    return "linked image has DLL characteristics " + hex(facts.dll_characteristics) +
           ", expected " + hex(expected_dll_characteristics);
  }
  if (facts.relocation_bytes == 0 || (facts.file_characteristics & relocs_stripped) != 0) {
    return "linked image has no relocation table";
  }
  if ((facts.file_characteristics & large_address_aware) == 0) {
    return "linked image is not large-address-aware";
  }
  if (subsystem ? facts.subsystem != pe_subsystem(*subsystem)
                : facts.subsystem != subsystem_windows_gui &&
                      facts.subsystem != subsystem_windows_console) {
    return "linked image has subsystem " + hex(facts.subsystem) + ", expected " +
           (subsystem ? hex(pe_subsystem(*subsystem))
                      : hex(subsystem_windows_gui) + " or " + hex(subsystem_windows_console));
  }
  for (const ExpectedField& field : expected_fields) {
    const uint64_t value = field.wide ? facts.*field.wide : facts.*field.narrow;
    if (value != field.value) {
      return std::string("linked image has ") + field.name + " " + hex(value) + ", expected " +
             hex(field.value);
    }
  }
  if (facts.export_bytes != 0) return "linked image exports symbols";
  if (facts.time_date_stamp != 0) return "linked image carries a time stamp";
  return {};
}

void link_launcher(const LinkJob& job, const std::optional<SigningOptions>& signing) {
  require_sdk_file(launcher_archive(job.sdk_dir), "launcher SDK");
  OutputFile out(job.output, true);
  out.close();
  run_tool_checked(link_command(job, out.temp_path()), job.work_dir / "link.log",
                   "linking the launcher");
  const std::string problem = launcher_image_problem(out.temp_path(), job.subsystem);
  if (!problem.empty()) throw PackError(problem, job.output);
  if (signing) sign_image(*signing, out.temp_path(), out.temp_path(), job.work_dir);
  out.commit();
}
