// qorvel-pack sign: signs an executable built earlier, in place.
#include <iostream>

#include "packer/cli/commands.h"
#include "packer/image/link.h"
#include "packer/common/output_file.h"
#include "packer/common/pack_error.h"
#include "packer/signing/signing.h"

namespace fs = std::filesystem;

namespace {

// Signs an existing launcher executable and puts the signed image in its place. The signing
// options are checked first, then the executable itself, and only then are the scratch directory
// and the output file set up. sign_image reads the original and writes to a temporary path, so an
// exception from it skips the commit and the original keeps its place.
const char* const usage =
    "Usage: qorvel-pack sign EXE --sign-cert CERT --sign-key KEY [options]\n"
    "       qorvel-pack sign EXE --sign-pkcs12 FILE [options]\n"
    "\n"
    "Signs a launcher executable built earlier (Authenticode, SHA-256), replacing\n"
    "any signature it has. The file is replaced only when signing succeeded.\n"
    "\n"
    "  --quiet         no summary line\n";

}  // namespace

int command_sign(const Args& arg_list) {
  ArgList args(arg_list);
  std::optional<fs::path> exe;
  SigningOptions signing;
  bool quiet = false;
  while (!args.done()) {
    if (!args.at_option()) {
      if (exe) throw UsageError("sign takes one executable, got \"" + args.take_positional() + "\" too");
      exe = args.take_positional();
      continue;
    }
    const std::string option = args.take_option();
    if (option == "--help") {
      std::cout << usage << '\n' << signing_help;
      return 0;
    } else if (option == "--quiet") {
      args.flag();
      quiet = true;
    } else if (option != "--" && !parse_signing_option(option, args, signing)) {
      throw UsageError("unknown option " + option + " (see qorvel-pack sign --help)");
    }
  }
  if (!exe) throw UsageError("sign needs the executable to sign");
  if (!signing.wanted()) throw UsageError("sign needs --sign-cert and --sign-key, or --sign-pkcs12");
  // The payload's files can only be signed before they are packed.
  if (signing.contents) throw UsageError("--sign-contents is an option of build, not of sign");
  check_signing(signing);
  // The answer comes as text, empty when the file is a launcher image and otherwise the reason it
  // is not, which goes into the error message.
  const std::string problem = launcher_image_problem(*exe, std::nullopt);
  if (!problem.empty()) throw PackError("not a launcher executable (" + problem + ")", *exe);

  TempDir work;
  OutputFile out(*exe, true);
  // sign_image writes to the temporary path by name and not through out, so out is closed
  // beforehand. commit has to come last, since it is the step that replaces the executable.
  out.close();
  sign_image(signing, *exe, out.temp_path(), work.path());
  out.commit();
  if (!quiet) std::cout << "qorvel-pack: signed " << exe->string() << '\n';
  return 0;
}
