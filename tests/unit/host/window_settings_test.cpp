/*
 * Feeds JSON settings through saved_window and restore_window and compares the geometry and both
 * state flags with literal results. The opposite direction, window_setting, is compared as parsed
 * JSON, so member order and white space do not matter. Screens and fallback are fixed constants,
 * which lets each expected position be worked out by hand.
 */
#include "host/window_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace lumerith {
namespace {

using nlohmann::json;

// A 1920 × 1080 primary screen and a 1280 × 1024 one to its right.
const std::vector<ScreenArea> kScreens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
// Centred on the first screen: (1920 - 1574) / 2 = 173, and (1080 - 907) / 2 = 86 with the half
// dropped.
const WindowGeometry kFallback{1574, 907, 173, 86};

// An unusable position gives way to centring the final size on the first screen: 1000 × 700 lands
// at (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 = 190. A left of 1.5 discards the valid top of
// 60 too, so 1574 × 700 lands at 173, 190.
TEST(WindowSettings, TheSavedWindowComesBackWhereItCanBeReached) {
  struct Case {
    const char* name;
    const char* settings;
    WindowGeometry geometry;
    bool maximised;
    bool fullscreen;
  } cases[] = {
      {"nothing saved", R"({})", kFallback, true, false},
      {"on the primary screen",
       R"({"window":{"width":1000,"height":700,"left":50,"top":60,
        "maximised":false,"fullscreen":false}})",
       {1000, 700, 50, 60},
       false,
       false},
      {"on the second screen",
       R"({"window":{"width":1000,"height":700,"left":2000,"top":100,
        "maximised":false}})",
       {1000, 700, 2000, 100},
       false,
       false},
      {"off every screen: centred on the primary",
       R"({"window":{"width":1000,"height":700,
        "left":5000,"top":100,"maximised":false}})",
       {1000, 700, 460, 190},
       false,
       false},
      {"its top above the screens",
       R"({"window":{"width":1000,"height":700,"left":10,"top":-300}})",
       {1000, 700, 460, 190},
       true,
       false},
      {"only a sliver on a screen",
       R"({"window":{"width":1000,"height":700,"left":-950,"top":10}})",
       {1000, 700, 460, 190},
       true,
       false},
      {"smaller than the least",
       R"({"window":{"width":200,"height":100,"left":0,"top":0}})",
       {920, 620, 0, 0},
       true,
       false},
      {"larger than any screen",
       R"({"window":{"width":9000,"height":9000,"left":0,"top":0}})",
       {1920, 1080, 0, 0},
       true,
       false},
      {"full screen", R"({"window":{"fullscreen":true,"maximised":false}})", kFallback, false,
       true},
      {"members of the wrong type fall back alone",
       R"({"window":{"width":"wide","height":700,
        "left":1.5,"top":60,"maximised":"yes","fullscreen":1}})",
       {1574, 700, 173, 190},
       true,
       false},
      {"a window that is no object", R"({"window":[1000,700]})", kFallback, true, false},
  };
  for (const Case& c : cases) {
    // 920 and 620 are the least width and height; they raise the saved 200 × 100.
    const RestoredWindow restored =
        restore_window(kFallback, saved_window(json::parse(c.settings)), 920, 620, kScreens);
    EXPECT_EQ(restored.geometry, c.geometry) << c.name;
    EXPECT_EQ(restored.maximised, c.maximised) << c.name;
    EXPECT_EQ(restored.fullscreen, c.fullscreen) << c.name;
  }
}

TEST(WindowSettings, AMaximisedOrFullScreenWindowKeepsTheSizeItGoesBackTo) {
  EXPECT_EQ(window_setting({1000, 700, 50, 60, false, false}),
            json::parse(R"({"window":{"width":1000,"height":700,"left":50,"top":60,
                            "maximised":false,"fullscreen":false}})"));
  // Either flag alone leaves out all four geometry members, so the screen-filling 1920 × 1080 is
  // not written as the size to return to.
  EXPECT_EQ(window_setting({1920, 1080, 0, 0, true, false}),
            json::parse(R"({"window":{"maximised":true,"fullscreen":false}})"));
  EXPECT_EQ(window_setting({1920, 1080, 0, 0, false, true}),
            json::parse(R"({"window":{"maximised":false,"fullscreen":true}})"));
}

}  // namespace
}  // namespace lumerith
