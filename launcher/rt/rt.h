// The launcher's own small runtime: the few C-runtime services the launcher
// needs, without importing any C runtime DLL. Everything lives in namespace
// rt so that the same code also links into test programs that do have a C
// runtime; the image-only pieces (entry point, the C symbols the compiler
// and libzstd call) are in rt/image/.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

namespace rt {

// ---- process end -------------------------------------------------------
// Flushes standard output and standard error, then ends the process.
[[noreturn]] void exit(int code);
// Ends at once without flushing: fail-fast (status 0xC0000409) where the
// processor feature exists, else a non-continuable STATUS_FATAL_APP_EXIT
// exception and exit code 3.
[[noreturn]] void abort();

// ---- heap (the process heap) -------------------------------------------
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* block, size_t size);
void free(void* block);

// ---- buffered standard streams ----------------------------------------
enum class Stream { out, err };
// Formatted output. Conversions: %s %ls %c %d %i %u %x %ld %lu %lx %lld
// %llu %llx %zu %p %%, with flags '-' '0', a field width and, for strings,
// a precision. Characters of a %ls text that are not ASCII are written as
// UTF-8 (unpaired surrogates as U+FFFD), so a text is always written whole.
void print(Stream stream, const char* format, ...);
void vprint(Stream stream, const char* format, va_list args);
// Writes text and a line feed on standard output.
int puts(const char* text);
void flush(Stream stream);
void flush_all();
// Formats into buf (always terminated when capacity > 0); returns the length
// the whole text needs, as snprintf does.
size_t snprintf(char* buf, size_t capacity, const char* format, ...);
size_t vsnprintf(char* buf, size_t capacity, const char* format, va_list args);

// ---- strings -------------------------------------------------------------
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
size_t wcslen(const wchar_t* s);
int wcscmp(const wchar_t* a, const wchar_t* b);
// Compares ignoring the case of ASCII letters only.
int wcsicmp_ascii(const wchar_t* a, const wchar_t* b);
// Heap copy; null when memory runs out.
wchar_t* wcsdup(const wchar_t* s);

// Multibyte to wide in the classic locale: each byte becomes the unit of the
// same value. Converts up to n units, stops after the terminator; returns the
// count of units converted without the terminator.
size_t mbstowcs(wchar_t* dst, const char* src, size_t n);

// Character classification for iswctype. Only the digit class is needed.
using wctype_t = unsigned short;
constexpr wctype_t digit_class = 0x0004;  // _DIGIT of the platform's ctype
int iswctype(wchar_t c, wctype_t cls);

// errno as wcstol sets it.
constexpr int erange = 34;
extern int errno_value;
long wcstol(const wchar_t* text, wchar_t** end, int base);

// Bounded copy and append of terminated UTF-16 text into a buffer of
// `capacity` units (terminator included). A text that does not fit ends the
// process through abort: nothing is ever cut short.
void copy_bounded(wchar_t* dst, const wchar_t* src, size_t capacity);
void append_bounded(wchar_t* dst, const wchar_t* src, size_t capacity);

// ---- start-up ----------------------------------------------------------
// The argument vector built at start-up (null-terminated); set by the
// image's entry before wWinMain runs.
extern int argc;
extern wchar_t** argv;
// Splits a command line by the platform's C-runtime rules; argv storage is
// taken from the heap. Returns false when memory runs out.
bool split_command_line(const wchar_t* command_line, const wchar_t* module_path,
                        int* argc_out, wchar_t*** argv_out);
// The arguments of a command line as typed: the text after argument 0 (by
// the rule split_command_line uses for it) and the blanks that follow it.
const wchar_t* command_line_tail(const wchar_t* command_line);
// Splits a command line by the shell's CommandLineToArgvW rules (an empty
// line gives module_path alone); the vector is one heap block. Null, with the
// last error set, when memory runs out.
wchar_t** split_like_shell(const wchar_t* line, const wchar_t* module_path, int* count);

}  // namespace rt
