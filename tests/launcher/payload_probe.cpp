// CRT-free probe for the payload reader and the extraction: loads a payload
// from a file and runs the scenario named by argument 1, for the behaviour
// that ends the process.
//
//   payload_probe read <payload> <n>...       one payload_read per n; prints
//                                              "<n> <fnv1a of the bytes>" each
//   payload_probe extract <payload> <run_dir>  the parent's record loop
//   payload_probe extract-overlapped <payload> <run_dir>
//                                              the launcher's overlapped one
//   payload_probe stop-during-extract <payload> <run_dir> <file>
//                                              the overlapped loop on a thread;
//                                              once <file> is there, Ctrl+C's
//                                              clean-up; prints "gone" or
//                                              "left behind" for the run
//                                              directory a moment later
//   payload_probe run-dir <payload> <run_dir>  the parent's creation of the run
//                                              directory; prints "created"
#include "launcher/entry/run_state.h"
#include "launcher/payload/extract.h"
#include "launcher/payload/overlapped_extract.h"
#include "formats/payload_format.h"
#include "launcher/payload/stream.h"
#include "launcher/rundir/cleanup.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

struct Payload {
  unsigned char* bytes;
  uint64_t size;
};

Payload load(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size;
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) rt::exit(100);
  Payload payload = {static_cast<unsigned char*>(rt::malloc(size.QuadPart)),
                     static_cast<uint64_t>(size.QuadPart)};
  DWORD got = 0;
  if (!payload.bytes || !ReadFile(file, payload.bytes, static_cast<DWORD>(size.QuadPart), &got, nullptr) ||
      got != size.QuadPart)
    rt::exit(100);
  CloseHandle(file);
  return payload;
}

void open(const Payload& payload) {
  run_state.stream.cursor = payload.bytes;
  payload_check_header(&run_state.stream);
  payload_open(&run_state.stream, payload.size - payload_format::header_size);
}

uint32_t fnv1a(const unsigned char* bytes, uint64_t n) {
  uint32_t hash = 2166136261u;
  for (uint64_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

int read_requests(int count, wchar_t** sizes) {
  for (int i = 0; i < count; ++i) {
    uint64_t n = static_cast<uint64_t>(rt::wcstol(sizes[i], nullptr, 10));
    unsigned char* buffer = static_cast<unsigned char*>(rt::malloc(n));
    if (!buffer) return 101;
    payload_read(&run_state.stream, buffer, n);
    rt::print(rt::Stream::out, "%llu %08x\n", static_cast<unsigned long long>(n), fnv1a(buffer, n));
    rt::free(buffer);
  }
  return 0;
}

int extract_all(const wchar_t* run_dir) {
  rt::copy_bounded(run_state.run_dir, run_dir, path_capacity);
  while (read_record_name(&run_state.stream)) {
    build_target_path();
    extract_record(&run_state.stream);
    rt::print(rt::Stream::out, "wrote %ls\n", run_state.target_path);
  }
  payload_finish(&run_state.stream);
  rt::print(rt::Stream::out, "finished\n");
  return 0;
}

int extract_overlapped_all(const wchar_t* run_dir) {
  rt::copy_bounded(run_state.run_dir, run_dir, path_capacity);
  extract_overlapped(&run_state.stream);
  payload_finish(&run_state.stream);
  rt::print(rt::Stream::out, "finished\n");
  return 0;
}

DWORD WINAPI extract_on_thread(void*) {
  extract_overlapped(&run_state.stream);
  return 0;
}

// What the console handler does while the files are being written: after
// its removal no worker may make the directory or a file again.
int stop_during_extract(const wchar_t* run_dir, const wchar_t* file) {
  rt::copy_bounded(run_state.run_dir, run_dir, path_capacity);
  create_run_dir(run_dir);
  InterlockedExchange(&run_state.cleanup_armed, 1);
  if (!CreateThread(nullptr, 0, extract_on_thread, nullptr, 0, nullptr)) return 103;
  for (int waited = 0; GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES; ++waited) {
    if (waited > 10000) return 104;
    Sleep(1);
  }
  console_ctrl_handler(CTRL_C_EVENT);
  Sleep(500);
  const bool gone = GetFileAttributesW(run_dir) == INVALID_FILE_ATTRIBUTES;
  rt::print(rt::Stream::out, gone ? "gone\n" : "left behind\n");
  rt::exit(0);
}

bool is(const wchar_t* a, const wchar_t* b) { return rt::wcscmp(a, b) == 0; }

}  // namespace

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = rt::argc;
  wchar_t** argv = rt::argv;
  if (argc < 3) return 102;
  open(load(argv[2]));
  if (is(argv[1], L"read")) return read_requests(argc - 3, argv + 3);
  if (is(argv[1], L"extract") && argc == 4) return extract_all(argv[3]);
  if (is(argv[1], L"extract-overlapped") && argc == 4) return extract_overlapped_all(argv[3]);
  if (is(argv[1], L"stop-during-extract") && argc == 5) return stop_during_extract(argv[3], argv[4]);
  if (is(argv[1], L"run-dir") && argc == 4) {
    create_run_dir(argv[3]);
    rt::print(rt::Stream::out, "created\n");
    return 0;
  }
  return 102;
}
