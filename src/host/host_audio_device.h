// The window's audio device as `open`, `close` and the background wait see
// it. Until the device is opened the window runs silent: every call below
// then does nothing.
#pragma once

#include "host/host_window.h"

namespace korvane {

// Step 16 of `open`: opens the output device; a failure is silent.
void open_audio_device(HostWindow::Backend& backend);
// Closes the device and frees what feeds it; safe on a partial open.
void close_audio_device(HostWindow::Backend& backend);
// The background wait pauses the device and resumes it on return.
void pause_audio_for_background(HostWindow::Backend& backend);
void resume_audio_after_background(HostWindow::Backend& backend);

}  // namespace korvane
