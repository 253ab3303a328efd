// The sweep's patched launcher copies against a real link: a payload as long
// as the placeholder gives the linked image byte for byte.
#include <gtest/gtest.h>
#include "payload_test_support.h"
#include "sweep_image.h"

namespace {

const std::wstring sweep_dir = QORVEL_SWEEP_DIR;

TEST(ImagePatch, APayloadOfThePlaceholdersLengthGivesTheLinkedImage) {
  LauncherImage image = load_launcher_image(sweep_dir + L"/sweep_launcher.exe");
  std::string twin_payload = read_file(sweep_dir + L"/twin_payload.bin");
  ASSERT_EQ(twin_payload.size(), image.capacity);
  std::string linked = read_file(sweep_dir + L"/twin_launcher.exe");
  std::string patched = image_with_payload(image, twin_payload);
  ASSERT_EQ(patched.size(), linked.size());
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < linked.size(); ++i) {
    if (patched[i] != linked[i] && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << "first difference at offset " << first;
}

TEST(ImagePatch, ALongerPayloadIsRefused) {
  LauncherImage image = load_launcher_image(sweep_dir + L"/sweep_launcher.exe");
  EXPECT_THROW(image_with_payload(image, std::string(image.capacity + 1, 'x')), std::runtime_error);
}

}  // namespace
