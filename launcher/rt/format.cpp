// The formatter behind print and snprintf. It knows the conversions the
// launcher and its tests use and writes %ls texts as UTF-8, replacing
// unpaired surrogates with U+FFFD, so that a wide text is always written whole
// whatever the console's code page.
#include "launcher/rt/format.h"
#include "launcher/rt/rt.h"

namespace rt {

// Appends bytes to the buffer if there is one, otherwise to the stream. A full buffer drops the
// excess silently, so callers need no check of their own.
void sink_put(FormatSink* sink, const char* bytes, size_t count) {
  if (sink->buffer) {
    // Adding on the left keeps a capacity of 0 from wrapping in the subtraction below. One byte
    // stays reserved for the terminator: with capacity 8 and 5 bytes held, 2 more fit.
    if (sink->length + 1 < sink->capacity) {
      size_t room = sink->capacity - 1 - sink->length;
      size_t take = count < room ? count : room;
      for (size_t i = 0; i < take; ++i) sink->buffer[sink->length + i] = bytes[i];
    }
  } else {
    stream_write(sink->stream, bytes, count);
  }
  // Dropped bytes count too, so length is the size of the whole text and can exceed the capacity.
  sink->length += count;
}

namespace {

// A precision of -1 means none was given, which differs from 0, the value a bare "." sets.
struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

void pad(FormatSink* sink, char c, int count) {
  for (int i = 0; i < count; ++i) sink_put(sink, &c, 1);
}

// Width counts bytes, not characters, and the zero flag has no effect here; the caller has already
// applied the precision to length.
void put_padded(FormatSink* sink, const Spec& spec, const char* text, size_t length) {
  int fill = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
  if (!spec.left) pad(sink, ' ', fill);
  sink_put(sink, text, length);
  if (spec.left) pad(sink, ' ', fill);
}

// Digits come out lowest first and are written back to front; 24 places hold the 20 decimal digits
// of the largest 64-bit value. The sign goes before zero padding but after blanks: -42 under
// "%05d" has length 3 and fill 2, giving "-0042".
void put_number(FormatSink* sink, const Spec& spec, unsigned long long magnitude, bool negative,
                unsigned base, bool upper) {
  char digits[24];
  int count = 0;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Tested at the end so that 0 still yields one digit.
  do {
    digits[count++] = alphabet[magnitude % base];
    magnitude /= base;
  } while (magnitude);
  int length = count + (negative ? 1 : 0);
  int fill = spec.width > length ? spec.width - length : 0;
  if (!spec.left && !spec.zero) pad(sink, ' ', fill);
  if (negative) sink_put(sink, "-", 1);
  if (!spec.left && spec.zero) pad(sink, '0', fill);
  while (count) sink_put(sink, &digits[--count], 1);
  if (spec.left) pad(sink, ' ', fill);
}

size_t utf8_encode(unsigned code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

// Writes straight to the sink without padding, so width and precision do not apply to wide text.
void put_wide(FormatSink* sink, const wchar_t* text) {
  if (!text) text = L"(null)";
  for (size_t i = 0; text[i]; ++i) {
    unsigned unit = static_cast<unsigned short>(text[i]);
    unsigned code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // At worst this reads the terminator, which is no low surrogate, so a high one at the end
      // becomes U+FFFD.
      unsigned next = static_cast<unsigned short>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Only a valid pair skips its second
        // unit; otherwise that unit is handled on its own next.
        code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        code_point = 0xFFFD;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      code_point = 0xFFFD;
    }
    char bytes[4];
    sink_put(sink, bytes, utf8_encode(code_point, bytes));
  }
}

}  // namespace

// Each branch leaves p on the last character it consumed, since the loop itself steps past it.
void format_into(FormatSink* sink, const char* format, va_list args) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      const char* run = p;
      while (p[1] && p[1] != '%') ++p;
      sink_put(sink, run, static_cast<size_t>(p - run + 1));
      continue;
    }
    Spec spec;
    ++p;
    // Zeros count as flags only before the first width digit: "%08x" sets zero and width 8, "%10d"
    // just width 10.
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '0') spec.zero = true;
      else break;
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    if (*p == '.') {
      spec.precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
    }
    int longs = 0;
    bool size_t_arg = false;
    while (*p == 'l') ++longs, ++p;
    if (*p == 'z') size_t_arg = true, ++p;
    switch (*p) {
      case 'd':
      case 'i': {
        // The type read must match what the caller passed, or later arguments would be read
        // wrongly.
        long long value = size_t_arg ? static_cast<long long>(va_arg(args, size_t))
                        : longs >= 2 ? va_arg(args, long long)
                        : longs == 1 ? va_arg(args, long)
                                     : va_arg(args, int);
        // Negating as unsigned keeps the most negative value defined, whose magnitude does not fit
        // a signed long long.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        put_number(sink, spec, magnitude, value < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long value = size_t_arg ? va_arg(args, size_t)
                                 : longs >= 2 ? va_arg(args, unsigned long long)
                                 : longs == 1 ? va_arg(args, unsigned long)
                                              : va_arg(args, unsigned);
        put_number(sink, spec, value, false, *p == 'u' ? 10 : 16, *p == 'X');
        break;
      }
      case 'p': {
        // The prefix stands outside the width, which pads only the digits after it.
        sink_put(sink, "0x", 2);
        put_number(sink, spec, reinterpret_cast<unsigned long long>(va_arg(args, void*)), false, 16,
                   false);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        put_padded(sink, spec, &c, 1);
        break;
      }
      case 's': {
        if (longs) {
          put_wide(sink, va_arg(args, const wchar_t*));
          break;
        }
        const char* text = va_arg(args, const char*);
        if (!text) text = "(null)";
        size_t length = 0;
        while (text[length] && (spec.precision < 0 || length < static_cast<size_t>(spec.precision)))
          ++length;
        put_padded(sink, spec, text, length);
        break;
      }
      case '%':
        sink_put(sink, "%", 1);
        break;
      // A format ending inside a conversion stops here, before the loop could step past the
      // terminator.
      case '\0':
        return;
      default:
        // An unknown conversion such as "%q" is written out as it stands and takes no argument.
        sink_put(sink, p - 1, 2);
        break;
    }
  }
}

size_t vsnprintf(char* buf, size_t capacity, const char* format, va_list args) {
  FormatSink sink = {buf, capacity, 0, 0};
  format_into(&sink, format, args);
  // With capacity 8 and a 10-byte text, 7 bytes are kept, the terminator goes to index 7 and 10 is
  // returned; a result of at least capacity therefore means the text was cut.
  if (capacity) buf[sink.length < capacity ? sink.length : capacity - 1] = '\0';
  return sink.length;
}

size_t snprintf(char* buf, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = vsnprintf(buf, capacity, format, args);
  va_end(args);
  return length;
}

}  // namespace rt
