// Overlapped extraction. Every step of the run has the place that writing
// the records one by one would give it; workers record a failed step and
// skip what follows it, and the decoding thread reports the earliest failure
// once everything queued before it is done, so the report never depends on
// timing. Memory in flight is a fixed pool, allocated once, that decoded
// pieces take in turn as a ring: a small file takes only its own size, so
// a run of small files, each waiting for the system to open and close it,
// does not hold up the decoding while the pool is mostly empty.
#include "launcher/payload/overlapped_extract.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/time_marks.h"
#include "launcher/diag/report.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/extract.h"
#include "launcher/payload/record_order.h"
#include "launcher/progress/progress_window.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/thread_start.h"
#include "launcher/payload/flush_file.h"
#include <windows.h>

namespace {

constexpr int max_workers = 4;
// The decoder should never wait while the workers open and close a long run
// of small files: it goes on to the next large file meanwhile, and the
// workers have that run to do while it decodes. So many small records may
// be in flight, and enough room for the large file's first pieces.
constexpr int record_slots = 768;
constexpr int slot_bits = 10;  // a queue item: the slot, then the piece
static_assert(record_slots <= 1 << slot_bits);
constexpr size_t pool_bytes = 8u << 20;
constexpr int piece_entries = 1024;       // pieces in flight at most
constexpr DWORD piece_capacity = 131072;  // the largest piece
constexpr size_t piece_alignment = 64;
constexpr size_t no_place = ~size_t{0};
constexpr unsigned queue_capacity = 2048;
static_assert(queue_capacity >= record_slots + piece_entries);
constexpr DWORD spare_wait_ms = 5;  // a worker idle this long leaves a processor spare
bool flush_main_file;  // flush_extracted_main_file
KeepCheck keep_check;  // keep_files_already_there
// What a worker reads a file it may keep through.
constexpr unsigned long keep_buffer_size = 256u << 10;
unsigned char keep_buffers[max_workers][keep_buffer_size];

// Steps of record k, in the order one thread takes them: 0 reading its name
// and size, 1 its directories and open, then 2 + 2i decoding piece i and
// 3 + 2i writing it. The end of the stream is step 0 of one record more.
struct Position {
  uint64_t record;
  uint64_t step;
};
constexpr Position no_failure = {~0ull, ~0ull};
bool before(Position a, Position b) {
  return a.record < b.record || (a.record == b.record && a.step < b.step);
}
Position decode_step(uint64_t record, uint64_t piece) { return {record, 2 + 2 * piece}; }
Position write_step(uint64_t record, uint64_t piece) { return {record, 3 + 2 * piece}; }

enum class Report { decode, open_for_writing, unpack_file, overflow };

struct RecordSlot {
  bool busy;
  uint64_t record;
  uint64_t size;
  uint64_t pieces_left;  // owned by the worker once handed over
  bool given_up;         // failed, after the failure, or kept: the rest is skipped
  HANDLE file;
  int worker;
  bool may_alias;  // may_alias_another_name of the name
  wchar_t name[record_name_capacity];
};

struct Piece {
  bool busy;
  int slot;
  uint64_t index;
  DWORD size;
  size_t offset;  // in the pool
};

struct Worker {
  CONDITION_VARIABLE wake;
  int queue[queue_capacity];  // slot, plus (piece + 1) << slot_bits; 0 there opens
  unsigned head, tail;
  int pending;     // queued or in hand
  PathBuffer path;  // of the record it opens
};

// Zero-initialised: a zero SRWLOCK and CONDITION_VARIABLE are initialised.
struct Extraction {
  SRWLOCK lock;
  CONDITION_VARIABLE progress;  // a piece, a slot or the whole queue freed
  bool quit;     // the workers end
  bool stopped;  // by stop_extract_workers: for good, whatever runs later
  void (*on_spare)();  // not yet run
  int worker_count;
  int thread_count;
  HANDLE threads[max_workers];
  Worker workers[max_workers];
  RecordSlot slots[record_slots];
  Piece pieces[piece_entries];  // entry n % piece_entries holds the n-th piece
  unsigned oldest_piece;        // the oldest still busy, or next_piece
  unsigned next_piece;
  size_t next_offset;  // where the next piece goes unless it must wrap
  unsigned char* pool;
  int pending;
  Position failure;
  Report report;
  DWORD error_code;
  PathBuffer failed_path;
  SRWLOCK dirs_lock;  // created_dirs and the walk that fills it
  // Files found already there and kept, and files written, with their bytes.
  uint64_t kept_files, kept_bytes, written_files, written_bytes;
};

Extraction ex;

unsigned char* piece_data(int piece) { return ex.pool + ex.pieces[piece].offset; }

size_t pool_share(DWORD size) { return (size + piece_alignment - 1) & ~(piece_alignment - 1); }

// Under the lock: where in the pool a piece of `size` bytes can go, behind
// the newest piece or wrapped to the front, without reaching the oldest
// busy one; no_place until pieces before it are written.
size_t place_for(DWORD size) {
  const size_t need = pool_share(size);
  if (ex.next_piece == ex.oldest_piece) return 0;
  if (ex.next_piece - ex.oldest_piece == piece_entries) return no_place;
  const size_t oldest = ex.pieces[ex.oldest_piece % piece_entries].offset;
  const size_t head = ex.next_offset;
  if (head > oldest) {
    if (head + need <= pool_bytes) return head;
    return need <= oldest ? 0 : no_place;
  }
  // Wrapped: the free room lies between the newest and the oldest (none
  // when they meet).
  return head + need <= oldest ? head : no_place;
}

// Under the lock.
int take_piece(int slot, uint64_t index, DWORD size, size_t offset) {
  const int piece = static_cast<int>(ex.next_piece++ % piece_entries);
  ex.pieces[piece] = {true, slot, index, size, offset};
  ex.next_offset = offset + pool_share(size);
  return piece;
}

// Under the lock: the room of pieces written out of turn comes free once
// every older piece is written too.
void release_piece(int piece) {
  ex.pieces[piece].busy = false;
  while (ex.oldest_piece != ex.next_piece && !ex.pieces[ex.oldest_piece % piece_entries].busy)
    ++ex.oldest_piece;
}

// Under the lock.
void record_failure(Position at, Report report, DWORD code, const wchar_t* path) {
  if (!before(at, ex.failure)) return;
  ex.failure = at;
  ex.report = report;
  ex.error_code = code;
  if (path) rt::copy_bounded(ex.failed_path, path, path_capacity);
}

bool failed() { return before(ex.failure, no_failure); }

// Under the lock, which is released while the hook runs.
void use_spare_processor() {
  void (*hook)() = ex.on_spare;
  if (!hook) return;
  ex.on_spare = nullptr;
  ReleaseSRWLockExclusive(&ex.lock);
  hook();
  AcquireSRWLockExclusive(&ex.lock);
}

// Directories first (a directory that could not be made shows itself when
// the file is opened), then the open; false when it fails. The record's
// path is left in `path`. The run directory does not change while records
// are extracted, and read_name has checked that the whole path fits.
bool open_record(RecordSlot* slot, wchar_t* path) {
  rt::copy_bounded(path, run_state.run_dir, path_capacity);
  rt::append_bounded(path, L"\\", path_capacity);
  rt::append_bounded(path, slot->name, path_capacity);
  AcquireSRWLockExclusive(&ex.dirs_lock);
  ensure_parent_dirs(path);
  ReleaseSRWLockExclusive(&ex.dirs_lock);
  slot->file = CreateFileW(path, GENERIC_WRITE, payload_file_sharing, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
  if (slot->file != INVALID_HANDLE_VALUE) return true;
  slot->file = nullptr;
  return false;
}

// Where the directory holds an earlier version's files: true when the file
// there is the record's and is kept. Otherwise what has the record's name
// goes first (it may be another name of a file elsewhere, which writing
// through it would change), and the record is written as a new file.
bool kept_already_there(RecordSlot* slot, int worker, wchar_t* path) {
  rt::copy_bounded(path, run_state.run_dir, path_capacity);
  rt::append_bounded(path, L"\\", path_capacity);
  rt::append_bounded(path, slot->name, path_capacity);
  if (!keep_check(path, slot->name, slot->size, keep_buffers[worker], keep_buffer_size)) {
    DeleteFileW(path);
    return false;
  }
  // The main file goes to the disk before the directory is published, kept
  // or written (flush_extracted_main_file).
  if (slot->record == 0 && flush_main_file) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool flushed = file != INVALID_HANDLE_VALUE && flush_file(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!flushed) {
      DeleteFileW(path);
      return false;
    }
  }
  return true;
}

DWORD WINAPI worker_main(void* argument) {
  Worker* self = static_cast<Worker*>(argument);
  const int self_index = static_cast<int>(self - ex.workers);
  AcquireSRWLockExclusive(&ex.lock);
  for (;;) {
    while (!ex.quit && self->head == self->tail) {
      const DWORD wait = ex.on_spare ? spare_wait_ms : INFINITE;
      if (!SleepConditionVariableSRW(&self->wake, &ex.lock, wait, 0) && wait != INFINITE &&
          !ex.quit && self->head == self->tail)
        use_spare_processor();
    }
    if (ex.quit) break;
    const int item = self->queue[self->head++ % queue_capacity];
    RecordSlot* slot = &ex.slots[item & ((1 << slot_bits) - 1)];
    const int piece = (item >> slot_bits) - 1;
    const Position step = piece < 0 ? Position{slot->record, 1}
                                    : write_step(slot->record, ex.pieces[piece].index);
    const bool skip = slot->given_up || !before(step, ex.failure);
    ReleaseSRWLockExclusive(&ex.lock);

    bool ok = true;
    bool kept = false;
    DWORD code = 0;
    DWORD written = 0;
    if (!skip && piece < 0) {
      kept = keep_check && kept_already_there(slot, self_index, self->path);
      if (!kept) ok = open_record(slot, self->path);
    } else if (!skip) {
      ok = WriteFile(slot->file, piece_data(piece), ex.pieces[piece].size, &written, nullptr);
      if (!ok) code = GetLastError();
      progress_count_written(written);
    }
    if (skip || !ok || kept) slot->given_up = true;
    if (piece >= 0) --slot->pieces_left;
    const bool complete = slot->pieces_left == 0;
    // The main file must survive a power cut: it goes to the disk before it
    // is closed, here on the worker beside its close, while the others go on.
    if (complete && slot->file && ok && !slot->given_up && flush_main_file && slot->record == 0 &&
        !flush_file(slot->file)) {
      ok = false;
      code = GetLastError();
      slot->given_up = true;
    }
    // Closing a new file can be slow (scanners look at it): outside the lock.
    if (complete && slot->file) {
      CloseHandle(slot->file);
      slot->file = nullptr;
    }

    AcquireSRWLockExclusive(&ex.lock);
    if (kept) {
      ++ex.kept_files;
      ex.kept_bytes += slot->size;
    } else if (!skip && ok && piece < 0) {
      ++ex.written_files;
    }
    ex.written_bytes += written;
    // An open fails without a code; a write or flush with one.
    if (!ok && !code) record_failure(step, Report::open_for_writing, 0, self->path);
    if (!ok && code) record_failure(step, Report::unpack_file, code, nullptr);
    if (piece >= 0) release_piece(piece);
    if (complete) slot->busy = false;
    --self->pending;
    --ex.pending;
    WakeAllConditionVariable(&ex.progress);
  }
  // A record whose data never came (the run failed or is being removed).
  for (RecordSlot& slot : ex.slots) {
    if (slot.busy && slot.worker == self_index && slot.file) {
      CloseHandle(slot.file);
      slot.file = nullptr;
    }
  }
  ReleaseSRWLockExclusive(&ex.lock);
  return 0;
}

// The console event that stopped the workers ends the process once its
// handlers return; until then the decoding thread must not go on to start
// the child.
[[noreturn]] void wait_for_process_end() {
  for (;;) Sleep(INFINITE);
}

// Under the lock: waits until the condition holds, a failure is known, or
// the workers were stopped from outside.
template <typename Ready>
bool wait_unless_failed(Ready ready) {
  for (;;) {
    if (ex.stopped) {
      ReleaseSRWLockExclusive(&ex.lock);
      wait_for_process_end();
    }
    if (failed()) return false;
    if (ready()) return true;
    // Workers held up in a slow call write nothing: the window may be due.
    SleepConditionVariableSRW(&ex.progress, &ex.lock, progress_watch_wait_ms(), 0);
    progress_watch_poll();
  }
}

void enqueue(int worker, int item) {
  Worker* w = &ex.workers[worker];
  w->queue[w->tail++ % queue_capacity] = item;
  ++w->pending;
  ++ex.pending;
  WakeConditionVariable(&w->wake);
}

int least_busy_worker() {
  int best = 0;
  for (int i = 1; i < ex.worker_count; ++i) {
    if (ex.workers[i].pending < ex.workers[best].pending) best = i;
  }
  return best;
}

bool conflicts_in_flight(const wchar_t* name, bool may_alias) {
  for (const RecordSlot& slot : ex.slots) {
    if (!slot.busy) continue;
    if (may_alias || slot.may_alias || paths_meet(slot.name, name)) return true;
  }
  return false;
}

int free_slot() {
  for (int i = 0; i < record_slots; ++i) {
    if (!ex.slots[i].busy) return i;
  }
  return -1;
}

// Hands record k, named in run_state.record_name, to a worker; false when a
// failure is known meanwhile.
bool start_record(uint64_t record, uint64_t size, int* slot_index) {
  // Records of no data (empty files) write nothing for the window to see.
  progress_watch_poll();
  const bool may_alias = may_alias_another_name(run_state.record_name);
  AcquireSRWLockExclusive(&ex.lock);
  // Records that might meet on disk wait for the earlier one to be closed.
  bool ready = wait_unless_failed([&] {
    return free_slot() >= 0 && !conflicts_in_flight(run_state.record_name, may_alias);
  });
  if (ready) {
    *slot_index = free_slot();
    RecordSlot* slot = &ex.slots[*slot_index];
    slot->busy = true;
    slot->record = record;
    slot->size = size;
    slot->pieces_left = size / piece_capacity + (size % piece_capacity != 0);
    slot->given_up = false;
    slot->file = nullptr;
    slot->worker = least_busy_worker();
    slot->may_alias = may_alias;
    rt::copy_bounded(slot->name, run_state.record_name, record_name_capacity);
    enqueue(slot->worker, *slot_index);
  }
  ReleaseSRWLockExclusive(&ex.lock);
  return ready;
}

// Decodes piece `index` of the record into a free piece of the pool and
// hands it to the record's worker; false once a failure is known.
bool pass_piece(PayloadStream* stream, int slot_index, uint64_t record, uint64_t index,
                DWORD size) {
  AcquireSRWLockExclusive(&ex.lock);
  bool ready = wait_unless_failed([&] { return place_for(size) != no_place; });
  const int piece = ready ? take_piece(slot_index, index, size, place_for(size)) : -1;
  ReleaseSRWLockExclusive(&ex.lock);
  if (!ready) return false;
  bool decoded = payload_try_read(stream, piece_data(piece), size);
  AcquireSRWLockExclusive(&ex.lock);
  if (decoded) {
    enqueue(ex.slots[slot_index].worker, slot_index | (piece + 1) << slot_bits);
  } else {
    release_piece(piece);
    record_failure(decode_step(record, index), Report::decode, 0, nullptr);
  }
  ReleaseSRWLockExclusive(&ex.lock);
  return decoded;
}

void fail_at(Position at, Report report, const wchar_t* path) {
  AcquireSRWLockExclusive(&ex.lock);
  record_failure(at, report, 0, path);
  ReleaseSRWLockExclusive(&ex.lock);
}

enum class NameRead { record, end, failed };

// Reads record k's name and builds its path; a failure is recorded at the
// record's first step.
NameRead read_name(PayloadStream* stream, uint64_t record) {
  wchar_t* name = run_state.record_name;
  for (int i = 0;; ++i) {
    if (i >= record_name_capacity) {
      fail_at({record, 0}, Report::overflow, nullptr);
      return NameRead::failed;
    }
    unsigned char unit[2];
    if (!payload_try_read(stream, unit, sizeof unit)) {
      fail_at({record, 0}, Report::decode, nullptr);
      return NameRead::failed;
    }
    name[i] = static_cast<wchar_t>(unit[0] | unit[1] << 8);
    if (name[i]) continue;
    if (i == 0) return NameRead::end;
    if (rt::wcslen(run_state.run_dir) + 1 + i >= static_cast<size_t>(path_capacity)) {
      fail_at({record, 0}, Report::overflow, nullptr);
      return NameRead::failed;
    }
    build_target_path();
    return NameRead::record;
  }
}

bool read_size(PayloadStream* stream, uint64_t record, uint64_t* size) {
  unsigned char bytes[8];
  if (!payload_try_read(stream, bytes, sizeof bytes)) {
    fail_at({record, 0}, Report::decode, nullptr);
    return false;
  }
  *size = 0;
  for (int i = 7; i >= 0; --i) *size = *size << 8 | bytes[i];
  return true;
}

// Decodes every record and hands it out; stops at the end record or at the
// first failure it meets or learns of.
void decode_records(PayloadStream* stream, void (*on_main_library)()) {
  for (uint64_t record = 0;; ++record) {
    const NameRead read = read_name(stream, record);
    if (read != NameRead::record) return;
    if (!run_state.main_library_path[0]) {
      rt::copy_bounded(run_state.main_library_path, run_state.target_path, path_capacity);
      if (on_main_library) on_main_library();
    }
    uint64_t size = 0;
    if (!read_size(stream, record, &size)) return;
    // A damaged or forged payload must not write outside the run directory or
    // to a device: such a name is refused like a file that cannot be opened.
    if (!record_name_is_safe(run_state.record_name)) {
      fail_at({record, 1}, Report::open_for_writing, run_state.target_path);
      return;
    }
    int slot = -1;
    if (!start_record(record, size, &slot)) return;
    for (uint64_t index = 0; size > 0; ++index) {
      DWORD piece = size < piece_capacity ? static_cast<DWORD>(size) : piece_capacity;
      if (!pass_piece(stream, slot, record, index, piece)) return;
      size -= piece;
    }
  }
}

int worker_count_for_this_machine() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int processors = static_cast<int>(info.dwNumberOfProcessors);
  return processors < 1 ? 1 : processors > max_workers ? max_workers : processors;
}

// Everything but the pool starts afresh: a process extracts once, but the
// tests run one extraction after another.
void start_workers(void (*on_spare_processor)()) {
  AcquireSRWLockExclusive(&ex.lock);
  if (ex.stopped) {
    ReleaseSRWLockExclusive(&ex.lock);
    wait_for_process_end();
  }
  ex.quit = false;
  ex.on_spare = on_spare_processor;
  ex.failure = no_failure;
  ex.pending = 0;
  ex.kept_files = ex.kept_bytes = ex.written_files = ex.written_bytes = 0;
  ex.thread_count = 0;
  for (Worker& worker : ex.workers) worker.head = worker.tail = worker.pending = 0;
  for (RecordSlot& slot : ex.slots) slot.busy = false;
  for (Piece& piece : ex.pieces) piece.busy = false;
  ex.oldest_piece = ex.next_piece = 0;
  ex.next_offset = 0;
  // Keeping files is mostly waiting for the system to open, read and close
  // them: every worker there may be, whatever the processors.
  ex.worker_count = keep_check ? max_workers : worker_count_for_this_machine();
  for (int i = 0; i < ex.worker_count; ++i) {
    HANDLE thread = rt::start_thread(worker_main, &ex.workers[i], rt::own_code_stack);
    if (!thread) break;
    ex.threads[ex.thread_count++] = thread;
  }
  const bool none = ex.thread_count == 0;
  if (!none) ex.worker_count = ex.thread_count;
  ReleaseSRWLockExclusive(&ex.lock);
  if (none) fail_plain(messages::allocate_memory);
}

void end_workers(bool for_good) {
  AcquireSRWLockExclusive(&ex.lock);
  ex.quit = true;
  if (for_good) ex.stopped = true;
  for (Worker& worker : ex.workers) WakeAllConditionVariable(&worker.wake);
  WakeAllConditionVariable(&ex.progress);
  const int count = ex.thread_count;
  ReleaseSRWLockExclusive(&ex.lock);
  if (count > 0) WaitForMultipleObjects(static_cast<DWORD>(count), ex.threads, TRUE, INFINITE);
}

// Waits for every queued step, then ends and joins the workers.
void settle() {
  AcquireSRWLockExclusive(&ex.lock);
  while (ex.pending > 0 && !ex.stopped) {
    SleepConditionVariableSRW(&ex.progress, &ex.lock, progress_watch_wait_ms(), 0);
    progress_watch_poll();
  }
  const bool stopped_from_outside = ex.stopped;
  ReleaseSRWLockExclusive(&ex.lock);
  if (stopped_from_outside) wait_for_process_end();
  end_workers(false);
}

[[noreturn]] void report_failure() {
  switch (ex.report) {
    case Report::decode:
      fail_plain(messages::decode_data);
    case Report::open_for_writing:
      fail_open_for_writing(ex.failed_path);
    case Report::unpack_file:
      fail(messages::unpack_file, ex.error_code);
    case Report::overflow:
      break;
  }
  rt::abort();
}

}  // namespace

void extract_overlapped(PayloadStream* stream, void (*on_main_library)(),
                        void (*on_spare_processor)()) {
  ex.pool = static_cast<unsigned char*>(rt::malloc(pool_bytes));
  if (!ex.pool) fail_plain(messages::allocate_memory);
  start_workers(on_spare_processor);
  decode_records(stream, on_main_library);
  // The decoding thread has nothing left to do but wait for the workers.
  AcquireSRWLockExclusive(&ex.lock);
  if (!failed() && !ex.stopped) use_spare_processor();
  ReleaseSRWLockExclusive(&ex.lock);
  settle();
  if (failed()) report_failure();
  time_tally(TimeTally::files_taken, ex.kept_files);
  time_tally(TimeTally::bytes_taken, ex.kept_bytes);
  time_tally(TimeTally::files_unpacked, ex.written_files);
  time_tally(TimeTally::bytes_unpacked, ex.written_bytes);
  rt::free(ex.pool);
  ex.pool = nullptr;
}

void stop_extract_workers() { end_workers(true); }

void flush_extracted_main_file() { flush_main_file = true; }

void keep_files_already_there(KeepCheck check) { keep_check = check; }
