// Assembling the launcher's resources.
#include "packer/image/image_resources.h"

#include "packer/image/execution_level.h"
#include "packer/image/icon_set.h"
#include "packer/image/version_resource.h"

// Collects manifest, version and icons into one list; an icon file in the settings wins over
// program_icon, and the built-in icon serves when neither is given.
std::vector<Resource> launcher_resources(const BuildSettings& settings,
                                         const std::optional<std::vector<Resource>>& program_icon) {
  std::vector<Resource> resources;
  const std::string manifest = launcher_manifest(settings.uac_level.value_or(UacLevel::as_invoker));
  resources.push_back({rt_manifest, 1, {manifest.begin(), manifest.end()}});
  resources.push_back({rt_version, 1, version_resource(settings)});
  if (program_icon && !settings.icon) {
    resources.insert(resources.end(), program_icon->begin(), program_icon->end());
    return resources;
  }
  std::vector<std::vector<uint8_t>> pngs = icon_pngs(settings.icon);
  resources.push_back({rt_group_icon, 1, icon_group(pngs)});
  for (size_t i = 0; i < pngs.size(); ++i) {
    // Moved only after icon_group has recorded the byte counts, since a moved-from vector would be
    // listed with size 0.
    resources.push_back({rt_icon, static_cast<uint16_t>(i + 1), std::move(pngs[i])});
  }
  return resources;
}
