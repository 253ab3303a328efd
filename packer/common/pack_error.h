// The packer's failures. Every message reads "what went wrong: which file";
// main() prefixes "qorvel-pack: " and prints it as one line.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  PackError(const std::string& what, const std::filesystem::path& file)
      : std::runtime_error(what + ": " + file.string()) {}
};

// A mistake on the command line; main() ends with exit status 2 for these.
class UsageError : public PackError {
 public:
  using PackError::PackError;
};
