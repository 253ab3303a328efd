// qorvel-pack: packs an application into a single launcher executable.
#include <exception>
#include <iostream>
#include <new>

#include "packer/cli/commands.h"
#include "packer/cli/interrupt_cleanup.h"
#include "packer/common/pack_error.h"
#include "version.h"

namespace {

// Starts the packer, picks a command by its name and turns exceptions into exit statuses.
// Interrupt handling is installed before dispatch, so it is in place by the time a command creates
// temporary files or runs a tool. A command's own return value becomes the exit status; main adds
// 2 for wrong usage and 1 for other failures.
const char* const usage =
    "Usage: qorvel-pack COMMAND [options]   (qorvel-pack COMMAND --help for more)\n"
    "       qorvel-pack --version\n"
    "\n"
    "Commands:\n"
    "  payload   pack an application directory into a payload file\n"
    "  object    turn a payload file into a COFF object for the launcher\n"
    "  build     pack, assemble and link a launcher executable\n"
    "  list      list the records of a payload file or a built executable\n"
    "  sign      sign a built executable (Authenticode)\n"
    "\n"
    "Options:\n"
    "  --help         show this text\n"
    "  -V, --version  print the version\n";

int dispatch(const std::string& command, const Args& args) {
  if (command == "payload") return command_payload(args);
  if (command == "object") return command_object(args);
  if (command == "build") return command_build(args);
  if (command == "list") return command_list(args);
  if (command == "sign") return command_sign(args);
  if (command == "--help" || command == "help") {
    std::cout << usage;
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::cout << "qorvel-pack " << qorvel_version << '\n';
    return 0;
  }
  throw UsageError("unknown command \"" + command + "\" (see qorvel-pack --help)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << usage;
    return 2;
  }
  install_interrupt_cleanup();
  try {
    // argv[1] is the command itself, so its arguments start at argv + 2. When argc is 2 the range
    // is empty and the command gets an empty list.
    return dispatch(argv[1], Args(argv + 2, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "qorvel-pack: " << error.what() << '\n';
    return 2;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception and handlers are tried in order, so this one must
    // stay ahead of the general one to give its plainer message.
    std::cerr << "qorvel-pack: out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << "qorvel-pack: " << error.what() << '\n';
  }
  // Reached only after the two handlers above that do not return.
  return 1;
}
