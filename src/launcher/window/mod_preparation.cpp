// The mod preparation before play and its commit thread; the folder URLs of
// the Mods page's "Open folder" buttons.
#include "launcher/window/mod_preparation.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_services.h"

namespace {

// Prepares mods for a ROM and, when needed, applies them on a worker thread. launch and
// prepare_if_changed decide what is due; request asks the provider, and queue fills in the commit
// job, which start then runs and join_finished closes. The step methods share result codes: 0
// nothing to do, 1 ready, 2 a commit is queued or running, 3 failed. While commit.busy is set, no
// new step begins. The last functions turn a folder path into a file URL.
const char* T(const char* text) { return launcher_i18n_text(text); }

const char* kFailed = "The mod operation failed.";

// Taking the array by reference lets sizeof see all 1024 bytes; longer text is cut to 1023 plus
// the NUL.
void set_text(char (&out)[1024], const char* text) { std::snprintf(out, sizeof out, "%s", text); }

// The provider's reason, or ours when it gives none.
void provider_error(char (&out)[1024], const char* (*last_error)(void*), void* user) {
  const char* why = last_error != nullptr ? last_error(user) : nullptr;
  set_text(out, why != nullptr && why[0] != '\0' ? why : T(kFailed));
}

void exception_text(char (&out)[1024], const std::exception& e) {
  set_text(out, e.what() != nullptr && e.what()[0] != '\0' ? e.what() : T(kFailed));
}

}  // namespace

void LauncherModCommitJob::start() {
  if (!start_pending) return;
  // Cleared first, so one queued job starts one thread even if start is called again.
  start_pending = false;
  try {
    // The thread works on this object through the captured pointer, so the job must neither move
    // nor go away before the join.
    thread = std::thread([this] {
      try {
        // The ROM path is the job's own copy, so the caller's string need not outlive the queue
        // call.
        ok = apply(user_data, rom_path.c_str()) != 0;
        if (!ok) provider_error(error, last_error, user_data);
      } catch (const std::exception& e) {
        ok = false;
        exception_text(error, e);
      } catch (...) {
        ok = false;
        set_text(error, T("The mod operation raised an exception."));
      }
      // Stored last and with release order: a reader that sees true through an acquire load also
      // sees ok and error.
      done.store(true, std::memory_order_release);
    });
  } catch (const std::exception& e) {
    // No thread: the loop sees a finished, failed job.
    ok = false;
    exception_text(error, e);
    done.store(true, std::memory_order_release);
  }
}

void LauncherModCommitJob::join_finished() {
  // Waits if the worker is still running, so call it once done is set. If no thread could be
  // created there is nothing to join and only busy is cleared.
  if (thread.joinable()) thread.join();
  busy = false;
}

LauncherModPreparation::~LauncherModPreparation() {
  // Destroying a joinable std::thread terminates the process, so destruction waits for a running
  // apply to return.
  if (commit.thread.joinable()) commit.thread.join();
}

// Records what the preparation was for. The ROM path is copied, while provider and token are kept
// as bare pointers and only compared.
void LauncherModPreparation::remember(const OstrikLauncherCModProvider* mods, const char* rom, const void* state) {
  rom_path = rom != nullptr ? rom : "";
  provider = mods;
  token = state;
  prepared = true;
  failed = false;
}

// A provider callback that throws ends the step with its text.
template <class Step>
int LauncherModPreparation::guarded(Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    exception_text(error, e);
  } catch (...) {
    set_text(error, T("The mod preparation callback raised an exception."));
  }
  // A throw marks the preparation failed, so prepare_if_changed leaves the same provider and ROM
  // alone even if the state token changes.
  failed = true;
  return 3;
}

int LauncherModPreparation::launch(const OstrikLauncherCModProvider* mods, bool in_game, const char* rom) {
  // Returns before the error text is cleared, so a running commit leaves the last message in
  // place.
  if (commit.busy) return 2;
  failed = false;
  error[0] = '\0';
  // With nothing to apply the game can start at once.
  if (mods == nullptr || mods->apply == nullptr) return 1;
  return guarded([&] {
    // In a game, or with a provider that does not prepare asynchronously, apply runs on the
    // calling thread and blocks until it returns.
    if (!in_game && mods->async_prepare != 0) {
      // Without a prepare step or a state token there is nothing to ask or compare, so the commit
      // is queued directly.
      if (mods->prepare == nullptr || mods->state_token == nullptr) return queue(mods, rom, true);
      // Remembered here as well, so prepare_if_changed does not repeat the work for an unchanged
      // state.
      remember(mods, rom, mods->state_token(mods));
      return request(mods, rom, true);
    }
    if (mods->apply(mods->user_data, rom) != 0) return 1;
    provider_error(error, mods->last_error, mods->user_data);
    return 3;
  });
}

int LauncherModPreparation::prepare_if_changed(const OstrikLauncherCModProvider* mods, bool in_game,
                                               const char* rom) {
  if (mods == nullptr || in_game || commit.busy || mods->async_prepare == 0 || mods->apply == nullptr ||
      mods->prepare == nullptr || mods->state_token == nullptr || rom == nullptr || rom[0] == '\0') {
    return 0;
  }
  // A failed preparation waits for another provider or ROM.
  if (failed && prepared && provider == mods && rom_path == rom) return 0;
  return guarded([&] {
    const void* state = mods->state_token(mods);
    // Provider, ROM and token must all match for the earlier preparation to count.
    if (prepared && provider == mods && rom_path == rom && token == state) return 0;
    // Remembered before the request, so a refusal is not retried on every call but only after
    // something changes.
    remember(mods, rom, state);
    return request(mods, rom, false);
  });
}

int LauncherModPreparation::request(const OstrikLauncherCModProvider* mods, const char* rom, bool launch_after) {
  error[0] = '\0';
  return guarded([&] {
    // The provider answers 1 when no commit is needed and 0 when one must run; other values are
    // failures.
    const int r = mods->prepare(mods->user_data, rom, rom, launch_after ? 1 : 0);
    if (r == 1) return 1;
    if (r == 0) return queue(mods, rom, launch_after);
    provider_error(error, mods->last_error, mods->user_data);
    return 3;
  });
}

int LauncherModPreparation::queue(const OstrikLauncherCModProvider* mods, const char* rom, bool launch_after) {
  // A refused queue leaves the running job's purpose alone.
  if (commit.busy) return 3;
  // Set after the busy test, so it describes the job being queued.
  launch_after_commit = launch_after;
  if (mods == nullptr || mods->apply == nullptr) return 3;
  commit.apply = mods->apply;
  commit.last_error = mods->last_error;
  commit.user_data = mods->user_data;
  try {
    // Copying may run out of memory. busy is still false at this point, so a failure leaves no
    // half-queued job.
    commit.rom_path = rom != nullptr ? rom : "";
  } catch (const std::exception& e) {
    exception_text(commit.error, e);
    return 3;
  }
  commit.error[0] = '\0';
  commit.ok = false;
  // Relaxed order is enough, as no worker exists yet and creating the thread publishes these
  // writes to it.
  commit.done.store(false, std::memory_order_relaxed);
  // Set here and not in start, so a second request between the two is already refused. The caller
  // must still call start.
  commit.busy = true;
  commit.start_pending = true;
  return 2;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string launcher_directory_path_url(const std::string& path) {
  // Works on the text alone and does not touch the disk: "/a/b/../c" becomes "/a/c".
  std::string text = std::filesystem::path(path).lexically_normal().generic_string();
  for (char& c : text) {
    // Outside Windows the library treats a backslash as an ordinary character and leaves it in.
    if (c == '\\') c = '/';
  }
  // A network path keeps its two leading separators.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) && text.rfind("//", 0) != 0) {
    // Normalising can shrink "//server/share" to "/server/share"; only the lost slash is put back.
    text = (text.rfind('/', 0) == 0 ? "/" : "//") + text;
  }
  std::string url = text.rfind("//", 0) == 0 ? "file:" : text.rfind('/', 0) == 0 ? "file://" : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char would index outside kHex below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '/' || c == '_' || c == '~';
    // The colon stays bare only in a drive prefix such as "C:/"; elsewhere it becomes %3A.
    const bool drive_colon = i == 1 && c == ':' && text.size() > 2 && text[2] == '/';
    if (plain || drive_colon) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // High half first, then low: a space, 0x20, becomes %20. Bytes are escaped one by one, so a
      // multi-byte character yields several escapes.
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool launcher_directory_url(const char* folder, std::string* url, std::string* error) {
  // Both outputs must be valid pointers. They are emptied first, so no text from an earlier call
  // survives.
  url->clear();
  error->clear();
  if (folder == nullptr || folder[0] == '\0') {
    *error = T("No folder selected.");
    return false;
  }
  try {
    std::error_code ec;
    // The folder is read as UTF-8, and a relative one is resolved against the current directory.
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(folder), ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    const std::filesystem::file_status status = std::filesystem::status(absolute, ec);
    if (std::filesystem::is_directory(status)) {
      *url = launcher_directory_path_url(absolute.string());
      return true;
    }
    // A missing folder is left to the plainer message below; other errors, such as denied access,
    // keep the system's text.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      *error = ec.message();
      return false;
    }
    *error = T("The selected folder does not exist.");
    return false;
  } catch (const std::exception& e) {
    *error = std::string(T("Invalid folder path: ")) + e.what();
    return false;
  }
}
