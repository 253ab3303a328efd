// Walks one command's arguments. Options are "--name value" or
// "--name=value" (and "-o FILE"); "--" ends the options.
#pragma once
#include <optional>
#include <string>
#include <vector>

class ArgList {
 public:
  explicit ArgList(std::vector<std::string> args) : args_(std::move(args)) {}

  bool done() const { return next_ >= args_.size(); }
  bool at_option() const;
  // The next option's name, e.g. "--level"; its value is fetched with value().
  std::string take_option();
  std::string take_positional() { return args_[next_++]; }
  // The value of the option just taken; UsageError if there is none.
  std::string value();
  // For options without a value: UsageError if "--flag=x" was written.
  void flag() const;

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
  bool options_ended_ = false;
  std::string option_;
  std::optional<std::string> inline_value_;
};

// Parses a whole decimal number in [min, max] given to `option`.
int parse_number(const std::string& text, const std::string& option, int min, int max);
