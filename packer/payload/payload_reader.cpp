// Record-stream parser driven by a zstd streaming decoder.
#include "packer/payload/payload_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <vector>
#include <zstd.h>

#include "packer/common/utf.h"
#include "packer/payload/content_digest.h"
#include "formats/payload_format.h"

namespace {

// Builds the value from the highest byte down, so neither the host's byte order nor the alignment
// of `bytes` matters.
uint64_t le64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Consumes decompressed bytes in whatever pieces the decoder hands out.
class RecordParser {
 public:
  // Keeps references to all three, so they must outlive the parser.
  RecordParser(PayloadCheck& check, const RecordVisitor& visit, const RecordBytesVisitor& bytes)
      : check_(check), visit_(visit), bytes_(bytes) {}

  // Returns false (with check_.error set) when the stream is malformed.
  bool feed(const uint8_t* bytes, size_t count) {
    check_.stream_bytes += count;
    while (count > 0) {
      switch (state_) {
        case State::name:
          // Names and sizes are taken byte by byte because a decoded piece may end in the middle
          // of a unit or number; the half-read state waits in the members for the next call.
          if (!feed_name_byte(*bytes)) return false;
          ++bytes, --count;
          break;
        case State::size:
          size_bytes_[size_fill_++] = *bytes;
          ++bytes, --count;
          if (size_fill_ == 8) {
            record_.size = le64(size_bytes_);
            remaining_ = record_.size;
            digest_.reset();
            state_ = State::data;
            // An empty file has no data to wait for, so its record is completed at once and bytes_
            // is not called for it.
            if (remaining_ == 0) complete_record();
          }
          break;
        case State::data: {
          // Takes no more than the current file still needs. For a 10-byte file, a piece of 4 goes
          // out at offset 0; from a next piece of 100, 6 bytes go out at offset 10 - 6 = 4, and
          // the other 94 are parsed as the next record.
          const uint64_t take = std::min<uint64_t>(remaining_, count);
          digest_.update(bytes, static_cast<size_t>(take));
          if (bytes_) bytes_(record_, record_.size - remaining_, bytes, static_cast<size_t>(take));
          remaining_ -= take, bytes += take, count -= static_cast<size_t>(take);
          if (remaining_ == 0) complete_record();
          break;
        }
        case State::ended:
          return fail("data after the end record");
      }
    }
    return true;
  }

  bool ended() const { return state_ == State::ended; }

  // Where in the stream the reader stands, for messages.
  std::string position() const {
    if (state_ == State::ended) return "after the end record";
    std::string where = "record " + std::to_string(record_.index);
    // The name is shown only once its terminator has been read; before that it may be cut short.
    if (state_ != State::name) where += " (\"" + utf16_to_utf8(record_.name) + "\")";
    return where;
  }

  // Returns false so that the parsing code can report and stop in one statement.
  bool fail(const std::string& what) {
    check_.error = position() + ": " + what;
    return false;
  }

 private:
  // A record runs through name, size and data and back to name. An empty name leads to `ended`,
  // which has no way out.
  enum class State { name, size, data, ended };

  bool feed_name_byte(uint8_t byte) {
    if (!low_byte_) {
      low_byte_ = byte;
      return true;
    }
    // The low byte comes first: 0x41 then 0x00 gives "A". A zero unit ends the name.
    const auto unit = static_cast<char16_t>(*low_byte_ | (byte << 8));
    low_byte_.reset();
    if (unit != 0) {
      // Tested before adding, so a name of exactly the limit passes if its terminator follows.
      if (record_.name.size() == payload_format::max_name_units) {
        return fail("name longer than " + std::to_string(payload_format::max_name_units) +
                    " UTF-16 units");
      }
      record_.name.push_back(unit);
      return true;
    }
    // A terminator with no name before it is the end record. It may not come first, since a
    // payload needs at least its main library.
    if (record_.name.empty()) {
      if (record_.index == 0) return fail("end record where the main library should be");
      state_ = State::ended;
      return true;
    }
    state_ = State::size;
    // Needed from the second record on, where the fill count still stands at 8 and would index
    // past size_bytes_.
    size_fill_ = 0;
    return true;
  }

  void complete_record() {
    ++check_.files;
    check_.file_bytes += record_.size;
    // Set only now: while bytes_ sees the record, this field still holds the previous file's
    // digest.
    record_.content_digest = digest_.value();
    visit_(record_);
    // The same record object serves the next file, so a visitor must copy what it wants to keep.
    record_.name.clear();
    record_.size = 0;
    ++record_.index;
    state_ = State::name;
  }

  PayloadCheck& check_;
  const RecordVisitor& visit_;
  const RecordBytesVisitor& bytes_;
  State state_ = State::name;
  PayloadRecord record_;
  std::optional<uint8_t> low_byte_;
  uint8_t size_bytes_[8] = {};
  int size_fill_ = 0;
  uint64_t remaining_ = 0;
  ContentDigest digest_;
};

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Decodes the one frame behind the header. Returns the frame's length, or 0
// with check.error set.
size_t decode_frame(const uint8_t* frame, size_t available, RecordParser& parser,
                    PayloadCheck& check) {
  const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
  if (!context) {
    check.error = "out of memory creating the decoder";
    return 0;
  }
  // Frames that ask for a larger window are refused with a decoder error, as the launcher would
  // refuse them.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                         static_cast<int>(payload_format::max_window_log));
  std::vector<uint8_t> window(payload_format::output_window_size);
  ZSTD_inBuffer input{frame, available, 0};
  while (true) {
    ZSTD_outBuffer output{window.data(), window.size(), 0};
    const size_t result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(result)) {
      parser.fail(std::string("cannot decode the frame (") + ZSTD_getErrorName(result) + ")");
      return 0;
    }
    // Parsed before the result is looked at, because the frame's last bytes can arrive together
    // with the result 0.
    if (!parser.feed(window.data(), output.pos)) return 0;
    // 0 means the frame is complete and flushed. The decoder stops at the frame's end, so
    // input.pos is its length and the gap and trailer behind it stay unread.
    if (result == 0) return input.pos;
    // Room left in the output shows that the decoder has nothing more to give. With a full window
    // it may still hold decoded bytes, so the loop goes round again even without input.
    if (input.pos == input.size && output.pos < output.size) {
      parser.fail("the payload ends inside the compressed frame");
      return 0;
    }
  }
}

// Finds the trailer behind the frame: zero bytes, then on a multiple of 8 a
// value equal to its own offset. For a whole payload file the trailer must
// be its last 8 bytes; inside an executable the first such value counts.
void check_tail(const uint8_t* data, size_t size, uint64_t frame_end, PayloadExtent extent,
                PayloadCheck& check) {
  const uint64_t align = payload_format::trailer_alignment;
  const uint64_t trailer_size = payload_format::trailer_size;
  uint64_t trailer = frame_end;
  while (true) {
    if (trailer + trailer_size > size) {
      check.error = "no trailer after the frame";
      return;
    }
    // In a payload file of 24 bytes whose frame ends at 13, offsets 13 to 15 must be zero; at 16
    // the last 8 bytes begin and the loop stops, whatever they hold, so that the checks below can
    // name the exact fault.
    const bool last = extent == PayloadExtent::whole_input && trailer + trailer_size == size;
    // This test has to precede the zero test: a trailer at offset 256 starts with a zero byte and
    // would otherwise be walked into as gap. Offsets count from the payload's start, not the
    // executable's.
    if (last || (extent == PayloadExtent::prefix && trailer % align == 0 &&
                 le64(data + trailer) == trailer)) {
      break;
    }
    if (data[trailer] != 0) {
      check.error = "non-zero byte in the gap at offset " + std::to_string(trailer);
      return;
    }
    ++trailer;
  }
  if (trailer % align != 0) {
    check.error = "trailer at offset " + std::to_string(trailer) + ", not a multiple of 8";
    return;
  }
  if (le64(data + trailer) != trailer) {
    check.error = "trailer holds " + std::to_string(le64(data + trailer)) + ", not its offset " +
                  std::to_string(trailer);
    return;
  }
  // Set only when all checks have passed.
  check.payload_size = trailer + trailer_size;
}

}  // namespace

// The visitors run while the frame is being decoded, before its end, the end record and the
// trailer are checked. What they receive is provisional until the returned check is ok().
PayloadCheck read_payload(const uint8_t* data, size_t size, PayloadExtent extent,
                          const RecordVisitor& visit, const RecordBytesVisitor& bytes) {
  PayloadCheck check;
  const size_t header = payload_format::header_size;
  if (size < header || std::memcmp(data, payload_format::header, header) != 0) {
    check.error = "no payload header \"VQZ\"";
    return check;
  }
  RecordParser parser(check, visit, bytes);
  const size_t frame_size = decode_frame(data + header, size - header, parser, check);
  if (!check.ok()) return check;
  // A frame can be intact for zstd and still stop in the middle of a record, so the parser's own
  // state is asked as well.
  if (!parser.ended()) {
    parser.fail("the frame ends before the end record");
    return check;
  }
  check_tail(data, size, header + frame_size, extent, check);
  return check;
}
