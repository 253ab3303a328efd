// Command-line walking and number parsing.
#include "packer/cli/cli_args.h"

#include <charconv>
#include <utility>

#include "packer/common/pack_error.h"

// A lone "-" is too short to be an option and counts as positional, as does everything after "--".
bool ArgList::at_option() const {
  if (options_ended_ || done()) return false;
  const std::string& arg = args_[next_];
  return arg.size() > 1 && arg[0] == '-';
}

std::string ArgList::take_option() {
  std::string arg = args_[next_++];
  // Drops a value the previous option left unread, so that it cannot pass for this one's.
  inline_value_.reset();
  if (arg == "--") {
    options_ended_ = true;
    return arg;
  }
  const size_t equals = arg.find('=');
  // Only the first "=" splits: "--env=A=B" gives the option "--env" and the value "A=B", while
  // "-o=x" stays whole.
  if (arg.starts_with("--") && equals != std::string::npos) {
    inline_value_ = arg.substr(equals + 1);
    arg.resize(equals);
  }
  option_ = arg;
  return arg;
}

std::string ArgList::value() {
  // Taking the inline value empties it, so a second call moves on to the next argument.
  if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
  if (done()) throw UsageError(option_ + " needs a value");
  return args_[next_++];
}

void ArgList::flag() const {
  if (inline_value_) throw UsageError(option_ + " takes no value");
}

int parse_number(const std::string& text, const std::string& option, int min, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is not part of a number, so "12x" fails on `end`; a
  // number too large for int fails on `error`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got \"" + text + "\"");
  }
  return value;
}
