// The execution level a launcher's manifest asks for: --uac-level, the
// level a packed program's own manifest asks for, and what `list` shows.
#include <gtest/gtest.h>

#include "packer/image/execution_level.h"
#include "packer/image/image_resources.h"
#include "packer/image/pe_image.h"
#include "packer/image/pe_resources.h"
#include "packer/image/resource_object.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

std::string manifest_of(const fs::path& exe) {
  const Bytes image = read_bytes(exe);
  const PeFacts facts = read_pe_facts(image.data(), image.size());
  const std::vector<PeResource> manifests =
      read_pe_resources(image.data(), image.size(), facts, rt_manifest);
  EXPECT_EQ(manifests.size(), 1u) << exe;
  if (manifests.size() != 1 || manifests[0].id != 1) return "";
  return std::string(manifests[0].data.begin(), manifests[0].data.end());
}

std::string uac_line(const std::string& list) {
  const size_t at = list.find("uac level: ");
  return at == std::string::npos ? "" : list.substr(at, list.find('\n', at) + 1 - at);
}

// The manifests tools write: either quote, a namespace prefix, blanks
// around "=", other attributes first. A level Windows does not know, and a
// name that only appears in a comment or another element, name none.
TEST(UacLevel, ReadFromTheManifestsToolsWrite) {
  struct Case {
    const char* manifest;
    std::optional<UacLevel> level;
  };
  const Case cases[] = {
      {R"(<trustInfo><security><requestedPrivileges><requestedExecutionLevel level="requireAdministrator" uiAccess="false"/></requestedPrivileges></security></trustInfo>)",
       UacLevel::require_administrator},
      {"<requestedExecutionLevel level='highestAvailable' uiAccess='false' />",
       UacLevel::highest_available},
      {"<ms_asmv2:requestedExecutionLevel\r\n  uiAccess=\"false\" level = \"requireAdministrator\"></ms_asmv2:requestedExecutionLevel>",
       UacLevel::require_administrator},
      {"<requestedExecutionLevel level=\"asInvoker\"/>", UacLevel::as_invoker},
      {"<assembly><compatibility/></assembly>", std::nullopt},
      {"<requestedExecutionLevel uiAccess=\"false\"/>", std::nullopt},
      {"<requestedExecutionLevel level=\"RequireAdministrator\"/>", std::nullopt},
      {"<!-- requestedExecutionLevel level=\"requireAdministrator\" --><a/>", std::nullopt},
      {"<requestedExecutionLevels level=\"requireAdministrator\"/>", std::nullopt},
      {"<requestedExecutionLevel xlevel=\"requireAdministrator\"/>", std::nullopt},
      {"<requestedExecutionLevel level=\"requireAdministrator", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(requested_level(c.manifest), c.level) << c.manifest;
}

// The manifest differs from the launcher's own only in the level; the
// default leaves it byte for byte as it was before the level was a setting.
TEST(UacLevel, LauncherManifestAsksForEachLevelAndListShowsIt) {
  ScratchDir dir;
  const fs::path main = dir.write("main.dll", pattern_bytes(500, 7));
  const std::string as_invoker(application_manifest);
  struct Case {
    std::vector<std::string> options;
    std::string level;
  };
  const Case cases[] = {
      {{}, "asInvoker"},
      {{"--uac-level", "asInvoker"}, "asInvoker"},
      {{"--uac-level", "highestAvailable"}, "highestAvailable"},
      {{"--uac-level", "requireAdministrator"}, "requireAdministrator"},
  };
  for (const Case& c : cases) {
    const std::string list = list_of_build(dir, main, c.options);
    std::string expected = as_invoker;
    expected.replace(expected.find("\"asInvoker\""), 11, "\"" + c.level + "\"");
    EXPECT_EQ(manifest_of(dir / "app.exe"), expected) << c.level;
    EXPECT_EQ(uac_line(list), "uac level: " + c.level + "\n") << list;
  }
}

// Real programs from the cross compiler, with a manifest resource asking
// for administrator rights and without one.
TEST(UacLevel, APackedProgramGetsItsOwnLevelUnlessGiven) {
  ScratchDir dir;
  const fs::path source = dir.write("tool.c", std::string("int main(void) { return 0; }\n"));
  const std::string manifest =
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><trustInfo "
      "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
      "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
      "</requestedPrivileges></security></trustInfo></assembly>";
  write_resource_object({{rt_manifest, 1, Bytes(manifest.begin(), manifest.end())}},
                        dir / "manifest.o");
  ASSERT_EQ(run_program({QORVEL_TEST_CC, "-o", (dir / "admin.exe").string(), source.string(),
                         (dir / "manifest.o").string()}).status, 0);
  ASSERT_EQ(run_program({QORVEL_TEST_CC, "-o", (dir / "plain.exe").string(), source.string()}).status, 0);
  struct Case {
    const char* program;
    std::vector<std::string> options;
    std::string level;
  };
  const Case cases[] = {
      {"admin.exe", {}, "requireAdministrator"},
      {"admin.exe", {"--uac-level", "asInvoker"}, "asInvoker"},
      {"admin.exe", {"--uac-level", "highestAvailable"}, "highestAvailable"},
      {"plain.exe", {}, "asInvoker"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", "--exe", (dir / c.program).string(), "-o",
                                     (dir / "packed.exe").string(), "--sdk", QORVEL_STANDIN_SDK,
                                     "--level", "1", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun build = run_packer(args);
    ASSERT_EQ(build.status, 0) << build.err;
    const std::string what = std::string(c.program) + " " + c.level;
    EXPECT_EQ(requested_level(manifest_of(dir / "packed.exe")), parse_uac_level(c.level)) << what;
    EXPECT_EQ(uac_line(run_packer({"list", (dir / "packed.exe").string()}).out),
              "uac level: " + c.level + "\n") << what;
  }
}

}  // namespace
