// Display and audio options of the working settings.
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

extern "C" {

void launcher_model_apply_renderer_settings(LauncherModel* model) {
  if (model == nullptr || !model->avail_renderer) return;
  OstrikLauncherCSettings& s = model->settings;
  if (model->renderer_ids != nullptr) {
    int index = 0;
    if (s.renderer[0] != '\0') {
      for (int i = 0; i < model->renderer_count; ++i) {
        if (model->renderer_ids[i] != nullptr && std::strcmp(model->renderer_ids[i], s.renderer) == 0) {
          index = i;
          break;
        }
      }
    }
    s.renderer_index = index;
    copy_text(s.renderer, index < model->renderer_count ? model->renderer_ids[index] : "");
    return;
  }
  if (model->renderer_labels != nullptr && model->renderer_count > 0) {
    if (s.renderer_index >= 0 && s.renderer_index < model->renderer_count) return;
    s.renderer_index = 0;
    for (int i = 0; i < model->renderer_count; ++i) {
      if (model->renderer_labels[i] != nullptr && std::strstr(model->renderer_labels[i], "OpenGL") != nullptr) {
        s.renderer_index = i;
        break;
      }
    }
    return;
  }
  s.renderer_index = s.renderer_index != 0 ? 1 : 0;
}

}  // extern "C"
