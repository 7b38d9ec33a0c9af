// The colour picker: hex entry, swatches, the plane from keys, and the
// button that opens it in a popup.
#include "ui_fixture.h"

namespace fernhop {
namespace {

TEST(ColorMath, HsvRoundTripsAndHexParses) {
  const char* hexes[] = {"#ffffff", "#000000", "#f28a2e", "#4f9d9a", "#8f7ce0", "#7f7f7f"};
  for (const char* h : hexes) {
    auto c = parse_hex_rgb(h);
    ASSERT_TRUE(c) << h;
    EXPECT_EQ(format_hex_rgb(hsv_to_color(color_to_hsv(*c))), h);
  }
  struct Case {
    const char* in;
    const char* out;  // "" for rejected
  };
  const Case cases[] = {{"abc", "#aabbcc"}, {"#A0b1C2", "#a0b1c2"}, {" #123456 ", "#123456"},
                        {"#12345", ""},     {"#gg0000", ""},        {"", ""},
                        {"#1234567", ""}};
  for (const Case& c : cases) {
    auto col = parse_hex_rgb(c.in);
    EXPECT_EQ(col ? format_hex_rgb(*col) : std::string{}, c.out) << c.in;
  }
}

class ColorPickerTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    VBox* col = screen()->add<VBox>();
    col->set_anchors_preset(AnchorPreset::center);
    col->add<CheckButton>("USE CUSTOM FUR COLOR");
    button = col->add<ColorPickerButton>("PICK A COLOR", *parse_hex_rgb("#ffffff"), "Dye");
    button->set_tooltip("Choose your bunny's fur color");
    button->color_changed.connect([this](Color c) { seen.push_back(format_hex_rgb(c)); });
    button->picker_closed.connect([this] { ++closed; });
  }
  ColorPickerButton* button = nullptr;
  std::vector<std::string> seen;
  int closed = 0;
};

TEST_F(ColorPickerTest, HexEntryIsCleanedAndAppliedOnEnter) {
  ASSERT_TRUE(driver.press("PICK A COLOR"));
  ColorPicker* picker = button->picker();
  ASSERT_NE(picker, nullptr);
  picker->hex_field()->set_text("");
  ASSERT_TRUE(driver.press("HexField"));
  driver.key(Key::a, KeyModifiers{false, true, false});
  driver.type_text("#F2-8a 2Ezz99");
  EXPECT_EQ(picker->hex_field()->text(), "#f28a2e");  // hex digits only, lower case, 7 at most
  driver.key(Key::enter);
  EXPECT_EQ(format_hex_rgb(button->color()), "#f28a2e");
  EXPECT_EQ(seen, std::vector<std::string>{"#f28a2e"});
  // A code that is not a colour puts the current one back.
  driver.key(Key::backspace);
  driver.key(Key::enter);
  EXPECT_EQ(picker->hex_field()->text(), "#f28a2e");
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ColorPickerTest, SwatchesAndThePlaneChangeTheColour) {
  ASSERT_TRUE(driver.press("PICK A COLOR"));
  ColorPicker* picker = button->picker();
  ASSERT_NE(picker, nullptr);
  int finished = 0;
  picker->edit_finished.connect([&] { ++finished; });
  ASSERT_TRUE(driver.press("#7cc576")) << driver.last_error();
  EXPECT_EQ(format_hex_rgb(button->color()), "#7cc576");
  EXPECT_EQ(finished, 1);
  // The plane steps saturation with Left/Right and value with Up/Down.
  const Hsv before = color_to_hsv(button->color());
  ASSERT_TRUE(picker->plane()->grab_focus());
  driver.key(Key::down);
  driver.key(Key::down);
  const Hsv after = color_to_hsv(button->color());
  EXPECT_NEAR(after.v, before.v - 0.10f, 0.01f);
  EXPECT_NEAR(after.h, before.h, 1.0f);
  EXPECT_EQ(seen.size(), 3u);
  // The hue bar moves the hue and keeps saturation and value.
  picker->hue_bar()->set_value(200);
  const Hsv hued = color_to_hsv(button->color());
  EXPECT_NEAR(hued.h, 200.0f, 1.0f);
  EXPECT_NEAR(hued.v, after.v, 0.01f);
}

TEST_F(ColorPickerTest, ClosingThePopupReportsTheEndOfTheEdit) {
  ASSERT_TRUE(driver.press("PICK A COLOR"));
  EXPECT_EQ(closed, 0);
  driver.key(Key::escape);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(button->picker() != nullptr && root.modal() != nullptr, false);
  EXPECT_EQ(root.focus_owner(), button);
  // Reopened, it shows the button's colour.
  button->set_color(*parse_hex_rgb("#123456"));
  ASSERT_TRUE(driver.press("PICK A COLOR"));
  EXPECT_EQ(button->picker()->hex_field()->text(), "#123456");
}

}  // namespace
}  // namespace fernhop
