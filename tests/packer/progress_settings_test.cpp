// The progress window's build settings: the options, the symbols of the
// object that carry them to the launcher, and what `list` says of them.
#include <gtest/gtest.h>

#include <sstream>

#include "packer/image/object_writer.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Packs a small application, has the packer write its settings into an object file and reads them
// back as raw bytes with nm and objcopy, so that the symbols' layout is tested along with their
// values. progress_facts does the reading and returns an ObjectFacts, which the first test
// compares for several settings. The second test works through the command line: it builds an
// executable, takes the progress line out of what list prints, and then checks exit status and
// exact error text for values the packer refuses.
struct ObjectFacts {
  uint32_t after_ms = 0;
  uint64_t unpacked_size = 0;
  std::u16string text;
};

// The three settings as the object holds them, read with the MinGW binutils.
ObjectFacts progress_facts(const ScratchDir& dir, const fs::path& payload,
                           const BuildSettings& settings) {
  const fs::path object = dir / "app.o";
  write_object(payload, settings, object, dir.path(), QORVEL_TEST_AS);
  // The loop below reads nm's output as triples of address, type and name, so it relies on each
  // symbol having an address.
  const ProgramRun nm = run_program({QORVEL_TEST_NM, object.string()});
  std::map<std::string, uint64_t> at;
  std::istringstream lines(nm.out);
  std::string address, type, name;
  while (lines >> address >> type >> name) at[name] = std::stoull(address, nullptr, 16);
  const fs::path rdata = dir / "rdata.bin";
  // Extracts the section alone, so byte 0 of the file is the section's start. In an object the
  // addresses from nm count from there too and can index data directly.
  run_program({QORVEL_TEST_OBJCOPY, "-O", "binary", "--only-section=.rdata", object.string(),
               rdata.string()});
  const Bytes data = read_bytes(rdata);
  // Reads a little-endian number at a symbol, highest byte first: DC 05 00 00 gives 0, 0, 5 and
  // then 5 << 8 | 0xDC = 1500. The address must be a multiple of the number's size.
  const auto number = [&](const char* symbol, int bytes) {
    EXPECT_TRUE(at.count(symbol)) << symbol;
    EXPECT_EQ(at[symbol] % bytes, 0u) << symbol;
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data.at(at[symbol] + i);
    return value;
  };
  ObjectFacts facts;
  facts.after_ms = static_cast<uint32_t>(number("qorvel_app_progress_after_ms", 4));
  facts.unpacked_size = number("qorvel_app_unpacked_size", 8);
  EXPECT_TRUE(at.count("qorvel_app_progress_text"));
  // The text ends at a zero unit. If that were absent, data.at would throw at the section's end
  // and fail the test instead of reading on.
  for (uint64_t i = at["qorvel_app_progress_text"];; i += 2) {
    // Low byte first: 26 20 becomes 0x2026, the ellipsis.
    const char16_t unit = static_cast<char16_t>(data.at(i) | data.at(i + 1) << 8);
    if (!unit) break;
    facts.text.push_back(unit);
  }
  return facts;
}

TEST(ProgressSettings, TheObjectCarriesTheDelayTheTextAndTheUnpackedSize) {
  ScratchDir dir;
  // The sizes add up to 3000 + 5 + 0 = 3005; main.dll lies below the root as well but counts once.
  const fs::path main = dir.write("app/main.dll", pattern_bytes(3000, 41));
  dir.write("app/data/readme.txt", "hello");
  dir.write("app/data/empty.txt", "");
  const Bytes payload = pack(dir, main, dir / "app", fast_compression());
  const fs::path payload_file = dir.write("payload.bin", payload);

  struct Case {
    const char* what;
    void (*change)(BuildSettings&);
    // "Never" is held as 0xFFFFFFFF, which leaves 0 free for a window without delay. The text is
    // written in that case too.
    uint32_t after_ms;
    std::u16string text;
  } cases[] = {
      {"defaults", [](BuildSettings&) {}, 700, u"Preparing Marrowfield Lanternkeep\u2026"},
      {"the default text follows the product", [](BuildSettings& s) { s.product = "\xc3\x96l"; },
       700, u"Preparing \u00d6l\u2026"},
      {"given", [](BuildSettings& s) {
         s.progress_after_ms = 1500;
         s.progress_text = "Getting ready \xe2\x80\x94 one moment";
       }, 1500, u"Getting ready \u2014 one moment"},
      {"never", [](BuildSettings& s) { s.progress_after_ms = std::nullopt; }, 0xFFFFFFFFu,
       u"Preparing Marrowfield Lanternkeep\u2026"},
  };
  for (const Case& c : cases) {
    // Fresh settings for each case, so that no change carries over to the next.
    BuildSettings settings;
    c.change(settings);
    const ObjectFacts facts = progress_facts(dir, payload_file, settings);
    EXPECT_EQ(facts.after_ms, c.after_ms) << c.what;
    EXPECT_EQ(facts.text, c.text) << c.what;
    EXPECT_EQ(facts.unpacked_size, 3005u) << c.what;
  }
  // Bytes that are no payload (a raw payload for a test) have nothing to
  // count: the bar stays empty, and the build goes on.
  EXPECT_EQ(progress_facts(dir, dir.write("raw.bin", Bytes{'V', 'Q', 'Z'}), {}).unpacked_size, 0u);
}

TEST(ProgressSettings, OptionsAndTheirErrors) {
  ScratchDir dir;
  const std::string main = dir.write("app/main.dll", pattern_bytes(500, 7)).string();
  const std::string out = (dir / "app.exe").string();
  const auto built = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {"build", "--main", main, "-o", out, "--sdk",
                                     QORVEL_STANDIN_SDK, "--level", "1", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun build = run_packer(args);
    EXPECT_EQ(build.status, 0) << build.err;
    const ProgramRun list = run_packer({"list", out});
    EXPECT_EQ(list.status, 0) << list.err;
    // Cuts out the line with its newline. If the label is missing, the whole listing is returned,
    // so the failed comparison shows it.
    const size_t line = list.out.find("progress window: ");
    return line == std::string::npos ? list.out
                                     : list.out.substr(line, list.out.find('\n', line) + 1 - line);
  };
  // Quotes inside the text are listed as they are, without escapes, and --console gives "never"
  // without --progress-after.
  const std::pair<std::vector<std::string>, std::string> listed[] = {
      {{}, "progress window: after 700 ms, \"Preparing Marrowfield Lanternkeep\xe2\x80\xa6\"\n"},
      {{"--progress-after", "0", "--progress-text", "Unpacking \"X\""},
       "progress window: after 0 ms, \"Unpacking \"X\"\"\n"},
      {{"--progress-after", "never"}, "progress window: never\n"},
      {{"--console"}, "progress window: never (console program)\n"},
  };
  for (const auto& [options, line] : listed) EXPECT_EQ(built(options), line);

  // 600001 is one past the inclusive limit, and "-1" must be read as the option's value, not as
  // another option.
  const std::pair<std::string, std::string> refused[] = {
      {"soon", "--progress-after needs a whole number from 0 to 600000 or \"never\", got \"soon\""},
      {"600001",
       "--progress-after needs a whole number from 0 to 600000 or \"never\", got \"600001\""},
      {"-1", "--progress-after needs a whole number from 0 to 600000 or \"never\", got \"-1\""},
  };
  for (const auto& [value, message] : refused) {
    const ProgramRun run = run_packer({"build", "--main", main, "-o", (dir / "no.exe").string(),
                                       "--sdk", QORVEL_STANDIN_SDK, "--progress-after", value});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_EQ(run.err, "qorvel-pack: " + message + "\n");
  }
  // The byte 0xFF occurs nowhere in UTF-8. The message leaves the text out, so the bad byte is not
  // printed.
  const ProgramRun bad_text =
      run_packer({"object", main, "-o", (dir / "no.o").string(), "--progress-text", "\xff"});
  EXPECT_EQ(bad_text.status, 2);
  EXPECT_EQ(bad_text.err, "qorvel-pack: --progress-text is not valid UTF-8\n");
}

}  // namespace
