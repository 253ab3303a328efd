// The facts about a linked PE image that the build checks: its headers'
// settings, what it imports, whether it exports anything and whether it
// can be relocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t pe_machine_amd64 = 0x8664;

struct PeSection {
  uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

struct PeFacts {
  uint16_t machine = 0;
  uint16_t file_characteristics = 0;
  uint32_t time_date_stamp = 0;
  uint16_t subsystem = 0;
  uint16_t subsystem_major = 0, subsystem_minor = 0;
  uint16_t os_major = 0, os_minor = 0;
  uint64_t stack_reserve = 0, stack_commit = 0, heap_reserve = 0, heap_commit = 0;
  uint16_t dll_characteristics = 0;
  uint32_t entry_point = 0;        // relative to the image base
  uint32_t export_bytes = 0;       // size of the export directory
  uint32_t relocation_bytes = 0;   // size of the base relocation directory
  uint32_t resource_rva = 0, resource_bytes = 0;  // the resource directory
  std::vector<std::string> imports;  // DLL names, as stored
  std::vector<PeSection> sections;
};

inline constexpr uint16_t pe_file_dll = 0x2000;  // in file_characteristics

// Reads a PE32+ image. Every offset is bounds-checked; a malformed image
// throws std::runtime_error saying what is wrong.
PeFacts read_pe_facts(const uint8_t* data, size_t size);

// The file offset of an address relative to the image base; throws
// std::runtime_error when no section holds it in the file.
uint64_t pe_file_offset(const PeFacts& facts, uint32_t rva);
