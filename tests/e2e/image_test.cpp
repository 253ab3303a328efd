// The packed executable's resources as Windows uses them: the manifest's
// effect inside the application, the version resource as the shell's file
// properties read it, and the icon images at every size.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <algorithm>
#include "e2e_support.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");
const std::wstring custom_exe = beside(L"custom_settings_onefile.exe");

TEST(PackedImage, ManifestTakesEffectInTheApplication) {
  // The test prefix reports Windows 7, and Wine reports no more than
  // Windows 8 (6.2) to a program whose manifest does not list Windows 10,
  // as Windows does. So a copy under a name of its own is set to Windows 10
  // through Wine's per-program AppDefaults key (a Wine-only setting that
  // touches no other program) to show that the application, in the child,
  // sees 10.0 because of the manifest. Wine shows the other effects too:
  // the five compatibility entries in the process's activation context, and
  // comctl32 loaded from the side-by-side version 6 assembly rather than
  // System32. Long-path awareness and the execution level show nothing
  // under Wine.
  const std::wstring name = L"qorvel_manifest_probe.exe";
  const std::wstring dir = temp_dir() + L"\\qorvel_manifest_probe";
  CreateDirectoryW(dir.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(probe_exe.c_str(), (dir + L"\\" + name).c_str(), FALSE));
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Version", REG_SZ, L"win10",
                            sizeof L"win10"),
            ERROR_SUCCESS);
  ProcessResult r = run_packed(dir + L"\\" + name, {L"image-effects"});
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  remove_tree(dir);
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  auto effects = key_values(r.out);
  EXPECT_EQ(effects["GetVersionEx"], "10.0");
  EXPECT_EQ(effects["compatibility-elements"], "5");
  std::string controls = effects["comctl32"];
  std::transform(controls.begin(), controls.end(), controls.begin(), ::tolower);
  EXPECT_NE(controls.find("\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::string::npos)
      << effects["comctl32"];
}

std::wstring version_string(const std::vector<BYTE>& info, const std::wstring& key) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), (L"\\StringFileInfo\\000004b0\\" + key).c_str(), &value, &length))
    return L"<missing>";
  return static_cast<const wchar_t*>(value);
}

TEST(PackedImage, FilePropertiesFromTheVersionResource) {
  struct Case {
    std::wstring exe;
    std::vector<std::pair<std::wstring, std::wstring>> strings;
    DWORD version_ms, version_ls;
  };
  const Case cases[] = {
      {probe_exe,
       {{L"CompanyName", L"Marrowfield"}, {L"ProductName", L"Marrowfield Lanternkeep"},
        {L"FileDescription", L"Marrowfield Lanternkeep"}, {L"ProductVersion", L"27.2.0.0"},
        {L"FileVersion", L"27.2.0.0"}, {L"OriginalFilename", L"Marrowfield_Lanternkeep.exe"},
        {L"InternalName", L"Marrowfield_Lanternkeep"}},
       0x001B0002, 0},
      {custom_exe,
       {{L"CompanyName", L"\u00d6lwerk & S\u00f6hne"}, {L"ProductName", L"Lantern Test"},
        {L"FileDescription", L"Lantern Test"}, {L"ProductVersion", L"1.2.65535.40"},
        {L"FileVersion", L"1.2.65535.40"}, {L"OriginalFilename", L"lantern_test.exe"},
        {L"InternalName", L"lantern_test"}},
       0x00010002, 0xFFFF0028},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(c.exe.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(c.exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    for (const auto& [key, value] : c.strings) EXPECT_EQ(version_string(info, key), value) << narrow(key);

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0000);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);

    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ((std::vector<DWORD>{fixed->dwSignature, fixed->dwStrucVersion, fixed->dwFileVersionMS,
                                  fixed->dwFileVersionLS, fixed->dwProductVersionMS,
                                  fixed->dwProductVersionLS, fixed->dwFileOS, fixed->dwFileType}),
              (std::vector<DWORD>{0xFEEF04BD, 0, c.version_ms, c.version_ls, c.version_ms,
                                  c.version_ls, 4, 1}));
  }
}

TEST(PackedImage, IconGroupGivesAnImageForEverySize) {
  for (const std::wstring& exe : {probe_exe, custom_exe}) {
    SCOPED_TRACE(narrow(exe));
    EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u) << "one icon group";
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module, group)));
    int expected_id = 1;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
      SCOPED_TRACE(size);
      // The system picks the image for a size from the group, as the shell does.
      const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
      EXPECT_EQ(id, expected_id++);
      HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
      ASSERT_NE(image, nullptr);
      HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(module, image))),
                                            SizeofResource(module, image), TRUE, 0x00030000, size,
                                            size, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr);
      ICONINFO parts = {};
      ASSERT_TRUE(GetIconInfo(icon, &parts));
      BITMAP bitmap = {};
      GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size);
      EXPECT_EQ(bitmap.bmHeight, size);
      EXPECT_EQ(bitmap.bmBitsPixel, 32);
      DeleteObject(parts.hbmColor);
      DeleteObject(parts.hbmMask);
      DestroyIcon(icon);
    }
    FreeLibrary(module);
  }
}

}  // namespace
