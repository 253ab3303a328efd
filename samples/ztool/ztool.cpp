// Sample application with real dependencies: compresses a file with zlib
// (zlib1.dll) or checks a compressed one, using the C++ standard library from
// MinGW's shared runtime DLLs. All of them are packed beside it, so the run
// proves they are found in the run directory.
//   ztool compress IN OUT   writes a zlib stream of IN to OUT
//   ztool check FILE        decompresses FILE and prints its size and Adler-32
#include <windows.h>
#include <zlib.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  return bytes;
}

void say(const std::string& text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &written, nullptr);
}

bool read_file(const std::wstring& path, std::vector<unsigned char>* data) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int compress_file(const std::wstring& in_path, const std::wstring& out_path) {
  std::vector<unsigned char> data;
  if (!read_file(in_path, &data)) {
    say("ztool: cannot read " + utf8(in_path) + "\n");
    return 3;
  }
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<unsigned char> packed(size);
  if (compress2(packed.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) {
    say("ztool: compression failed\n");
    return 4;
  }
  std::ofstream out(out_path.c_str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(size));
  std::ostringstream line;
  line << "compressed " << data.size() << " -> " << size << " bytes with zlib " << zlibVersion()
       << "\n";
  say(line.str());
  return out ? 0 : 5;
}

int check_file(const std::wstring& path) {
  std::vector<unsigned char> packed;
  if (!read_file(path, &packed)) {
    say("ztool: cannot read " + utf8(path) + "\n");
    return 3;
  }
  z_stream stream = {};
  inflateInit(&stream);
  stream.next_in = packed.data();
  stream.avail_in = static_cast<uInt>(packed.size());
  std::vector<unsigned char> chunk(65536);
  unsigned long total = 0, adler = adler32(0, nullptr, 0);
  int result;
  do {
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&stream, Z_NO_FLUSH);
    size_t got = chunk.size() - stream.avail_out;
    adler = adler32(adler, chunk.data(), static_cast<uInt>(got));
    total += got;
  } while (result == Z_OK);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    say("ztool: " + utf8(path) + " is damaged\n");
    return 6;
  }
  std::ostringstream line;
  line << "ok " << total << " bytes, adler32 " << std::hex << adler << "\n";
  say(line.str());
  return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t*) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"compress" && argc == 4) return compress_file(argv[2], argv[3]);
  if (command == L"check" && argc == 3) return check_file(argv[2]);
  say("usage: ztool compress IN OUT | ztool check FILE\n");
  return 2;
}
