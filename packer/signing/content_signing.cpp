// Finding the unsigned PE images among the inputs and signing copies of them.
#include "packer/signing/content_signing.h"

#include "packer/common/mapped_file.h"
#include "packer/common/pack_error.h"
#include "packer/signing/signature_check.h"

namespace fs = std::filesystem;

namespace {

// Puts a signed copy in the place of each input that is a PE image without a signature, leaving
// the other inputs and their order unchanged.
bool is_unsigned_image(const fs::path& file) {
  const MappedFile mapped(file);
  const std::optional<CertificateTable> table = certificate_table(mapped.data(), mapped.size());
  return table && !table->present();
}

}  // namespace

std::vector<InputFile> sign_contents(std::vector<InputFile> inputs, const SigningOptions& options,
                                     const fs::path& work_dir) {
  const fs::path signed_dir = work_dir / "signed-contents";
  fs::create_directories(signed_dir);
  for (size_t i = 0; i < inputs.size(); ++i) {
    InputFile& input = inputs[i];
    // The size test comes first, so an empty input is never mapped.
    if (input.size == 0 || !is_unsigned_image(input.source)) continue;
    // Named by index, so inputs that share a file name cannot collide.
    const fs::path copy = signed_dir / std::to_string(i);
    sign_image(options, input.source, copy, work_dir, "signing " + input.source.string());
    input.source = copy;
    // Signing changes the length, so the size must be that of the copy.
    input.size = fs::file_size(copy);
  }
  return inputs;
}
