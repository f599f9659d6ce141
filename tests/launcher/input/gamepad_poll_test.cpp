// The launcher's pad table over SDL's virtual joysticks (no device, no video).
#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/input/launcher_input.h"
#include "launcher/input/virtual_pad.h"

namespace {

// Runs the pad polling against SDL's virtual joysticks, so button and axis states can be set
// exactly and no hardware is needed. A test attaches pads, polls to have the launcher open and
// list them, then changes state through its own joystick handle and asks the launcher for the
// button mask or the at-rest answer by instance id. SDL is started once for the whole suite, so
// the launcher's table and the virtual devices must be cleared after each test, or pads would
// carry over into the next one.
class GamepadPoll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  // The launcher lets go of its pads before the devices under them are detached. A pad the test
  // already detached has a null handle and is skipped.
  void TearDown() override {
    launcher_input_shutdown();
    for (auto& p : pads_) detach(p);
  }

  struct Pad {
    int index = -1;
    SDL_Joystick* handle = nullptr;
    SDL_JoystickID id = -1;
  };

  Pad attach(const char* name = "Virtual Pad") {
    Pad p;
    p.index = launcher_test::attach_virtual_pad(name);
    EXPECT_GE(p.index, 0) << SDL_GetError();
    p.handle = SDL_JoystickOpen(p.index);  // our reference, to set its state
    p.id = SDL_JoystickInstanceID(p.handle);
    pads_.push_back(p);
    return p;
  }
  void detach(Pad& p) {
    if (p.handle == nullptr) return;
    // Device indices shift when another pad goes away, so the index stored at attach time may be
    // stale. The instance id stays the same and gives the current index.
    const int index = device_index(p.id);
    SDL_JoystickClose(p.handle);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    p.handle = nullptr;
  }
  static int device_index(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    }
    return -1;
  }
  std::vector<Pad> pads_;
  LauncherPadInfo records_[8];
};

TEST_F(GamepadPoll, ButtonsAndAxesOfAnOpenPad) {
  Pad p = attach();
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(records_, 8, 0), 1);
  // The second poll finds the same pad already open, and must list it again without logging it
  // again.
  EXPECT_EQ(launcher_input_poll(records_, 8, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const uint32_t id = records_[0].instance_id;
  EXPECT_EQ(id, static_cast<uint32_t>(p.id));
  EXPECT_STREQ(records_[0].name, "Virtual Pad");
  EXPECT_EQ(std::strlen(records_[0].guid), 32u);
  const std::string line = "[launcher] gamepad opened: id=" + std::to_string(id) + " name=\"Virtual Pad\" guid=" +
                           records_[0].guid + " mapping=\"";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The mapping text after the quote is left open.
  EXPECT_EQ(err.rfind(line, 0), 0u) << err;
  EXPECT_EQ(err.find("[launcher] gamepad opened", 1), std::string::npos) << "once per pad";

  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  SDL_JoystickSetVirtualButton(p.handle, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(p.handle, SDL_CONTROLLER_BUTTON_START, 1);
  // Virtual state becomes readable only after an update, so the mask is read after this call.
  SDL_JoystickUpdate();
  // SDL numbers A as 0 and START as 6, so the mask is 1 << 0 | 1 << 6 = 0x41.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0x41u);
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
  SDL_JoystickSetVirtualButton(p.handle, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualButton(p.handle, SDL_CONTROLLER_BUTTON_START, 0);

  const struct {
    int axis;
    Sint16 value;
    bool rest;
  } cases[] = {{0, 7999, true},  {0, -7999, true}, {0, 8000, false}, {0, -8000, false},
               {3, 8000, false}, {3, -7999, true}, {5, 32767, false}};
  // All six axes are reset for each case, so one case's deflection cannot spoil the next. The
  // limit lies between 7999, still at rest, and 8000, on both sides of zero.
  for (const auto& c : cases) {
    // Sticks centred; a trigger rests at the bottom of its joystick axis.
    for (int a = 0; a < 6; ++a) SDL_JoystickSetVirtualAxis(p.handle, a, a < 4 ? 0 : -32768);
    SDL_JoystickSetVirtualAxis(p.handle, c.axis, c.value);
    SDL_JoystickUpdate();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id) != 0, c.rest) << "axis " << c.axis << " at " << c.value;
  }
  // An id that no pad has reads as no buttons and at rest, not as an error.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id + 1000));
}

TEST_F(GamepadPoll, DetachedPadIsClosedByTheNextPoll) {
  Pad p = attach();
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(records_, 8, 0), 1);
  testing::internal::GetCapturedStderr();
  const uint32_t id = records_[0].instance_id;
  SDL_JoystickSetVirtualButton(p.handle, SDL_CONTROLLER_BUTTON_B, 1);
  SDL_JoystickUpdate();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0x2u);
  // Detaches the stored copy, not the local one, so that TearDown sees the null handle and does
  // not close it twice.
  detach(pads_.back());
  EXPECT_EQ(launcher_input_poll(records_, 8, 0), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  // A poll that finds nothing still clears the records within the capacity.
  for (const auto& r : records_) EXPECT_EQ(r.instance_id, 0u);
}

TEST_F(GamepadPoll, CapacityBoundsTheList) {
  for (int i = 0; i < 9; ++i) attach(("Pad " + std::to_string(i)).c_str());
  testing::internal::CaptureStderr();
  LauncherPadInfo many[10];
  std::memset(many, 0x5A, sizeof many);
  // Nine pads are attached and the array has room for ten, so the limit of eight comes from the
  // launcher and not from the caller.
  EXPECT_EQ(launcher_input_poll(many, 10, 0), 8) << "at most eight";
  const std::string err = testing::internal::GetCapturedStderr();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(many[i].name), "Pad " + std::to_string(i));
  size_t lines = 0;
  for (size_t at = err.find("gamepad opened"); at != std::string::npos; at = err.find("gamepad opened", at + 1)) ++lines;
  EXPECT_EQ(lines, 8u);

  // The fill makes an untouched four-byte id read as 0x5A5A5A5A, which shows any write past the
  // third record.
  std::memset(records_, 0x5A, sizeof records_);
  EXPECT_EQ(launcher_input_poll(records_, 3, 0), 3);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(records_[i].instance_id, 0x5A5A5A5Au) << "past the capacity: untouched";
  EXPECT_EQ(launcher_input_poll(records_, 0, 0), 0);
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
}

TEST_F(GamepadPoll, GyroRequestOnVirtualPads) {
  attach();
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(records_, 8, 1), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(records_[0].has_gyro, 0) << "virtual pads have no gyroscope";
  ASSERT_EQ(launcher_input_poll(records_, 8, 0), 1);
  EXPECT_EQ(records_[0].has_gyro, 0);
  EXPECT_EQ(records_[0].gyro, 0.0f);
}

}  // namespace
