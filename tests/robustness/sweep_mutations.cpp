// The mutations of the sweep. Byte-level ones damage a sound payload after
// compression; stream-level ones build a record stream that lies and
// compress it soundly, so the damage reaches the record reader itself.
#include "sweep_mutations.h"
#include <functional>
#include <random>
#include <vector>
#include "sweep_payloads.h"

namespace {

using Rng = std::mt19937_64;

// Needs begin < end, since an empty range would divide by zero. The plain remainder gives the same
// choice with every standard library, which std::uniform_int_distribution does not promise, so a
// seed keeps its meaning.
size_t pick(Rng& rng, size_t begin, size_t end) {  // [begin, end)
  return begin + static_cast<size_t>(rng() % (end - begin));
}

// What a mutation works with. It borrows everything from make_case() for one call, and the
// mutation must fill out.payload and out.detail.
struct Context {
  Rng& rng;
  const std::vector<AppFile>& files;
  const FrameSettings& settings;
  SweepCase& out;
  // The sound payload of these settings, made once: compressing is the
  // slow part of making a case.
  std::string sound() const {
    // Keyed by the address of the settings, not by their contents, so the settings must stay in
    // one place between calls. Callers get a copy of the payload and can damage it without
    // touching the stored one.
    static std::vector<std::pair<const FrameSettings*, std::string>> made;
    for (const auto& [key, payload] : made) {
      if (key == &settings) return payload;
    }
    made.emplace_back(&settings, make_payload(record_stream(files), settings));
    return made.back().second;
  }
};

// Draws each position anew, so two flips can meet on one bit and cancel out. detail lists every
// flip in order.
void flip_bits(Context& c, std::string& bytes, size_t begin, size_t end, int count) {
  for (int i = 0; i < count; ++i) {
    size_t at = pick(c.rng, begin, end);
    int bit = static_cast<int>(c.rng() % 8);
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
    c.out.detail += "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + "; ";
  }
}

// Flips 1 to `most` bits between two offsets of the layout, which are passed as member pointers
// because the layout is known only once the payload has been made.
void flip_in(Context& c, size_t PayloadLayout::*begin, size_t PayloadLayout::*end, int most) {
  std::string payload = c.sound();
  PayloadLayout layout = payload_layout(payload);
  size_t from = layout.*begin, to = layout.*end;
  // Leaves the frame's 4-byte checksum alone, so that block flips damage the compressed data and
  // checksum_flip() has those bytes to itself.
  if (end == &PayloadLayout::frame_end && layout.checksum) to -= 4;
  flip_bits(c, payload, from, to, 1 + static_cast<int>(c.rng() % most));
  c.out.payload = payload;
}

void header_flip(Context& c) {
  std::string payload = c.sound();
  flip_bits(c, payload, 0, 3, 1);
  c.out.payload = payload;
}

void frame_header_flip(Context& c) {
  flip_in(c, &PayloadLayout::frame_begin, &PayloadLayout::frame_header_end, 1);
}

void block_flip(Context& c) {
  flip_in(c, &PayloadLayout::frame_header_end, &PayloadLayout::frame_end, 3);
}

void checksum_flip(Context& c) {
  std::string payload = c.sound();
  PayloadLayout layout = payload_layout(payload);
  flip_bits(c, payload, layout.frame_end - 4, layout.frame_end, 1);
  c.out.payload = payload;
}

// Needs at least one byte behind the frame, or pick() would get an empty range.
void tail_flip(Context& c) {
  std::string payload = c.sound();
  flip_bits(c, payload, payload_layout(payload).frame_end, payload.size(), 1);
  c.out.payload = payload;
}

void truncate_anywhere(Context& c) {
  std::string payload = c.sound();
  // The length is at most one less than the whole, so something is always lost, and 0 gives an
  // empty payload.
  size_t length = pick(c.rng, 0, payload.size());
  c.out.detail = "cut to " + std::to_string(length) + " of " + std::to_string(payload.size());
  c.out.payload = payload.substr(0, length);
}

void truncate_near_end(Context& c) {
  std::string payload = c.sound();
  size_t frame_end = payload_layout(payload).frame_end;
  // The cut falls between 12 bytes before the frame's end and the last byte of the payload. It can
  // therefore split the frame, remove exactly what follows it, or leave part of that.
  size_t length = pick(c.rng, frame_end - 12, payload.size());
  c.out.detail = "cut to " + std::to_string(length) + ", frame ends at " + std::to_string(frame_end);
  c.out.payload = payload.substr(0, length);
}

void zero_run(Context& c) {
  std::string payload = c.sound();
  PayloadLayout layout = payload_layout(payload);
  size_t at = pick(c.rng, layout.frame_begin, layout.frame_end);
  // 1 to 64 bytes, but not past the frame: starting 10 bytes before its end, the run is at most 10
  // long.
  size_t length = std::min(1 + pick(c.rng, 0, 64), layout.frame_end - at);
  payload.replace(at, length, length, '\0');
  c.out.detail = std::to_string(length) + " zero bytes at " + std::to_string(at);
  c.out.payload = payload;
}

// The window descriptor of the second settings (no single-segment flag):
// 128 MiB is the most the decoder accepts, 144 MiB and beyond are refused.
void window_size(Context& c) {
  // Always the second settings, whatever the case drew, because a single-segment frame has no
  // window descriptor to change.
  const FrameSettings& settings = sweep_frame_settings()[1];
  std::string payload = make_payload(record_stream(c.files), settings);
  // The upper five bits are an exponent over 1 KiB and the lower three add eighths. 0x88 is 2^17
  // KiB = 128 MiB, 0x89 adds one eighth for 144 MiB, 0x90 is 256 MiB, and 0x00 is the smallest
  // window, 1 KiB.
  const uint8_t descriptors[] = {0x88, 0x89, 0x90, 0xF8, 0x00};
  uint8_t descriptor = descriptors[c.rng() % sizeof descriptors];
  // 3 bytes of payload header, then the frame's 4-byte magic number and its descriptor byte, come
  // before the window descriptor.
  payload[3 + 5] = static_cast<char>(descriptor);
  c.out.detail = "window descriptor " + std::to_string(descriptor);
  c.out.payload = payload;
}

// Stream-level mutations work on the records as bytes.
struct Stream {
  // The three lists run in parallel and join() goes by the length of names, so a mutation that
  // shortens one must shorten all three.
  std::vector<std::string> names;  // encoded, with terminator
  std::vector<std::string> sizes;  // 8 bytes each
  std::vector<std::string> data;
  std::string end = end_record();
  std::string join() const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += names[i] + sizes[i] + data[i];
    return out + end;
  }
};

// A record without data is the name, its terminator and an 8-byte size, so dropping the last 8
// bytes leaves the encoded name.
std::string encode_name(const std::wstring& name) {
  std::string record = record_bytes(name, "");
  return record.substr(0, record.size() - 8);
}

// Little-endian: 300 becomes 2C 01 and six zero bytes.
std::string encode_size(uint64_t size) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(size >> (8 * i));
  return out;
}

// The sizes are taken from the data here and are not updated later. Joined unchanged, the parts
// give a truthful stream; a mutation that alters data decides itself whether the size follows.
Stream split(const std::vector<AppFile>& files) {
  Stream stream;
  for (const AppFile& file : files) {
    stream.names.push_back(encode_name(file.name));
    stream.sizes.push_back(encode_size(file.data.size()));
    stream.data.push_back(file.data);
  }
  return stream;
}

// Compresses after the change, so the frame and any checksum in it match the altered records and
// decompression does not stop the damage early.
void finish_stream(Context& c, const Stream& stream) {
  c.out.payload = make_payload(stream.join(), c.settings);
}

// Changes only the size field. A claim one byte too large takes in the first byte of what follows,
// and one too small leaves data to be read as the next name, so later records shift as well.
void size_lie(Context& c) {
  Stream stream = split(c.files);
  size_t i = pick(c.rng, 0, stream.names.size());
  uint64_t real = stream.data[i].size();
  const uint64_t lies[] = {real + 1,     real + 2,  real + 1000,         real + (1u << 20),
                           real - 1,     real / 2,  0,                   uint64_t{1} << 63,
                           ~uint64_t{0}, real + 12, real + 14 + 2 * 9};
  uint64_t lie = lies[c.rng() % (sizeof lies / sizeof lies[0])];
  // For an empty record real - 1 wraps round to 2^64 - 1. That and the other huge claims become 5
  // here, a small claim with no data behind it.
  if (real == 0 && lie > (uint64_t{1} << 62)) lie = 5;
  stream.sizes[i] = encode_size(lie);
  c.out.detail = "record " + std::to_string(i) + " claims " + std::to_string(lie) + " bytes, has " +
                 std::to_string(real);
  finish_stream(c, stream);
}

// Names that no packer writes, and a few it does, for any record.
const std::vector<std::wstring>& odd_names() {
  // The detail text gives a position in this list, counted from 0, so #4 is "..". Adding or moving
  // entries changes what a seed produces. Among them are device names (con, NUL.txt), an NTFS
  // stream name (a:stream.txt) and a surrogate without its partner (\xD800).
  static const std::vector<std::wstring> names = {
      L"..\\escape.txt", L"..\\..\\..\\escape.txt", L"data\\..\\..\\escape.txt",
      L"sub/../../escape.txt", L"..", L".", L"...\\dots.txt", L".. \\..\\spaced.txt",
      L"\\leading.txt", L"C:\\absolute.txt", L"a:stream.txt", L"con", L"NUL.txt",
      L"dir\\trailing.", L"space \\x.txt", L"tab\tname.txt", L"q?.txt", L"star*.txt",
      L"pipe|.txt", L"quote\".txt", L"<angle>", L"\u00e9\u4e2d.txt", L"\xD800lone.txt",
      L"a\\\\b.txt", L"\\\\?\\C:\\prefixed.txt", L"\\\\server\\share\\unc.txt",
      L"x\\y\\z\\w\\v\\deep.txt", L"data", L"EMPTY.BIN\\under_a_file.txt", L"Data\\Noise.bin",
      L"README.TXT", std::wstring(255, L'n'), std::wstring(1023, L'm'),
      std::wstring(300, L'p') + L"\\" + std::wstring(300, L'q'), L"sweep_app.dll",
      L"sweep_app", L"new_main.dll"};
  return names;
}

void odd_name(Context& c) {
  Stream stream = split(c.files);
  // Mostly a data file; sometimes the main library, the record the child uses.
  size_t i = c.rng() % 5 == 0 ? 0 : pick(c.rng, 1, stream.names.size());
  size_t choice = pick(c.rng, 0, odd_names().size());
  stream.names[i] = encode_name(odd_names()[choice]);
  c.out.detail = "record " + std::to_string(i) + " named odd name #" + std::to_string(choice);
  finish_stream(c, stream);
}

void overlong_name(Context& c) {
  Stream stream = split(c.files);
  size_t i = pick(c.rng, 0, stream.names.size());
  // Lengths without the terminator, which encode_name() adds: 1023 units fill 1024 with it.
  const size_t lengths[] = {1023, 1024, 1025, 4000, 40000};
  size_t length = lengths[c.rng() % 5];
  stream.names[i] = encode_name(std::wstring(length, L'L'));
  c.out.detail = "record " + std::to_string(i) + " name of " + std::to_string(length) + " units";
  finish_stream(c, stream);
}

void odd_length_name(Context& c) {
  Stream stream = split(c.files);
  size_t i = pick(c.rng, 0, stream.names.size());
  size_t at = pick(c.rng, 0, stream.names[i].size());
  // Units behind the lost byte are put together from halves of two neighbours, and the size field
  // is read out of step too.
  stream.names[i].erase(at, 1);
  c.out.detail = "record " + std::to_string(i) + " name lost byte " + std::to_string(at);
  finish_stream(c, stream);
}

void unterminated_name(Context& c) {
  Stream stream = split(c.files);
  size_t i = pick(c.rng, 0, stream.names.size());
  std::string& name = stream.names[i];
  // Drops the two-byte terminator, so the name runs on into the size. A size of 5 is 05 and seven
  // zero bytes: the reader gets one stray character, then a zero unit that ends the name.
  name.resize(name.size() - 2);
  c.out.detail = "record " + std::to_string(i) + " name without terminator";
  if (c.rng() % 2) {
    // The stream ends right after the name.
    stream.names.resize(i + 1), stream.sizes.resize(i + 1), stream.data.resize(i + 1);
    // Empties all that join() would put behind the name, so the stream stops in the middle of this
    // record while the earlier ones stay whole.
    stream.sizes[i].clear(), stream.data[i].clear(), stream.end.clear();
    c.out.detail += ", stream ends there";
  }
  finish_stream(c, stream);
}

void missing_end(Context& c) {
  Stream stream = split(c.files);
  stream.end.clear();
  // In two cases of three only the end record is missing. Otherwise 1 to 99 bytes of the last data
  // go too, while its size field still claims them.
  size_t cut = c.rng() % 3 == 0 ? pick(c.rng, 1, 100) : 0;
  std::string& last = stream.data.back();
  last.resize(last.size() > cut ? last.size() - cut : 0);
  c.out.detail = "no end record, last data " + std::to_string(cut) + " bytes short";
  finish_stream(c, stream);
}

void end_too_early(Context& c) {
  Stream stream = split(c.files);
  size_t keep = pick(c.rng, 0, stream.names.size());
  stream.names.resize(keep), stream.sizes.resize(keep), stream.data.resize(keep);
  // Split afresh because stream has been cut by now. The payload holds the first `keep` records,
  // an end record, and then the full stream again from record 0; with keep 0 it opens with the end
  // record.
  std::string rest = split(c.files).join();
  c.out.detail = "end record after " + std::to_string(keep) + " records, more follows";
  c.out.payload = make_payload(stream.join() + rest, c.settings);
}

void main_damaged(Context& c) {
  Stream stream = split(c.files);
  std::string& dll = stream.data[0];
  // Four kinds of bad library: plain text, a cut copy, the two-byte DOS signature with only filler
  // behind it, and nothing at all.
  switch (c.rng() % 4) {
    case 0: dll = "this is not a library at all\n"; break;
    case 1: dll.resize(pick(c.rng, 0, dll.size())); break;
    case 2: dll = "MZ" + std::string(pick(c.rng, 0, 4096), '\x90'); break;
    default: dll = ""; break;
  }
  // The size is made to fit again, so the records stay sound and only the library's contents are
  // bad.
  stream.sizes[0] = encode_size(dll.size());
  c.out.detail = "main library of " + std::to_string(dll.size()) + " bytes";
  finish_stream(c, stream);
}

void trailing_bytes(Context& c) {
  Stream stream = split(c.files);
  // 1 to 299 bytes that are compressed with the records, so they sit inside the frame, unlike the
  // bytes tail_flip() damages.
  stream.end += std::string(pick(c.rng, 1, 300), '\x5A');
  c.out.detail = "bytes after the end record";
  finish_stream(c, stream);
}

struct Kind {
  const char* name;
  int weight;
  void (*make)(Context&);
};

// The weights add up to 107, so block-flip makes up 20 of 107 cases on average. Changing a weight
// or the order gives old seeds other cases.
const Kind kinds[] = {
    {"header-flip", 3, header_flip},       {"frame-header-flip", 6, frame_header_flip},
    {"block-flip", 20, block_flip},        {"checksum-flip", 3, checksum_flip},
    {"tail-flip", 3, tail_flip},           {"truncate", 10, truncate_anywhere},
    {"truncate-near-end", 5, truncate_near_end}, {"zero-run", 5, zero_run},
    {"window-size", 3, window_size},       {"size-lie", 10, size_lie},
    {"odd-name", 12, odd_name},            {"overlong-name", 4, overlong_name},
    {"odd-length-name", 5, odd_length_name}, {"unterminated-name", 5, unterminated_name},
    {"missing-end", 4, missing_end},       {"end-too-early", 3, end_too_early},
    {"main-damaged", 4, main_damaged},     {"trailing-bytes", 2, trailing_bytes},
};

}  // namespace

// Picks a mutation by weight, then the settings, and lets the mutation fill the case. All draws
// come from one generator, so their order is part of what a seed means.
SweepCase make_case(int index, uint64_t seed, const std::string& main_library) {
  // Each case has its own generator and does not depend on those before it. Seed 1 case 5 starts
  // from 1000008; two seeds share starting values only once an index reaches 1000003.
  Rng rng(seed * 1000003u + static_cast<uint64_t>(index));
  int total = 0;
  for (const Kind& kind : kinds) total += kind.weight;
  // Below the total, so the walk through the table stops inside it. A roll of 10 loses 3 for
  // header-flip and 6 for frame-header-flip, and the 1 left falls in block-flip.
  int roll = static_cast<int>(rng() % total);
  const Kind* chosen = kinds;
  while (roll >= chosen->weight) roll -= chosen++->weight;

  // Kept between calls and made again only when the library's bytes differ. Context refers to this
  // list, so it must outlive the call.
  static std::vector<AppFile> files;
  static std::string files_for;
  if (files.empty() || files_for != main_library) {
    files = sweep_app_files(main_library);
    files_for = main_library;
  }
  // Must stay a reference: sound() looks payloads up by this address, and a local copy could sit
  // at the same address with other contents.
  const FrameSettings& settings = sweep_frame_settings()[rng() % 2];
  SweepCase out;
  out.index = index;
  out.kind = chosen->name;
  Context context{rng, files, settings, out};
  chosen->make(context);
  return out;
}
