// Which mod features and packages the mods page lists.
#include <cstring>

#include "launcher/launcher_services.h"

// True only while the provider hides concealed features; without a provider nothing is treated as
// concealed.
extern "C" int launcher_mod_feature_concealed(const OstrikLauncherCModProvider* provider,
                                              const OstrikLauncherCModFeature* feature) {
  return provider != nullptr && feature != nullptr && feature->concealed != 0 && provider->hide_concealed != 0;
}

// A concealed feature is listed only if it has `reveal` set and the provider is not hiding. A null
// provider counts as not hiding.
extern "C" int launcher_mod_feature_listed(const OstrikLauncherCModProvider* provider,
                                           const OstrikLauncherCModFeature* feature) {
  if (feature == nullptr) return 0;
  if (feature->concealed == 0) return 1;
  const bool hiding = provider != nullptr && provider->hide_concealed != 0;
  return !hiding && feature->reveal != 0;
}

extern "C" int launcher_mod_listed_feature_count(const OstrikLauncherCModProvider* provider) {
  if (provider == nullptr || provider->feature_count == nullptr || provider->feature_at == nullptr) return 0;
  const int n = provider->feature_count(provider->user_data);
  int listed = 0;
  OstrikLauncherCModFeature feature;
  for (int i = 0; i < n; ++i) {
    // Cleared each round so that no field keeps a value from the feature before.
    std::memset(&feature, 0, sizeof feature);
    if (provider->feature_at(provider->user_data, i, &feature) == 0) continue;
    listed += launcher_mod_feature_listed(provider, &feature);
  }
  return listed;
}

// A package drops out only when hiding is on, it has at least one feature, and all those read are
// concealed. One open feature is enough to list it, and so is having no features.
extern "C" int launcher_mod_package_listed(const OstrikLauncherCModProvider* provider, const char* name) {
  if (provider == nullptr || provider->feature_count == nullptr || provider->feature_at == nullptr ||
      name == nullptr || provider->hide_concealed == 0) {
    return 1;
  }
  const int n = provider->feature_count(provider->user_data);
  OstrikLauncherCModFeature feature;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    std::memset(&feature, 0, sizeof feature);
    if (provider->feature_at(provider->user_data, i, &feature) == 0) continue;
    // The name is filled in by the provider, so it is terminated here before strcmp reads it.
    feature.package_name[sizeof feature.package_name - 1] = '\0';
    if (std::strcmp(feature.package_name, name) != 0) continue;
    if (feature.concealed == 0) return 1;
    any = true;
  }
  return any ? 0 : 1;
}
