// Text fields: cleaning through the edit hook, the length limit, the caret,
// selection and the clipboard.
#include <SDL.h>

#include <cctype>

#include "ui_fixture.h"

namespace fernhop {
namespace {

// What the join screen does with a room code: upper-case, then keep only the
// characters a code can hold.
std::string clean_room_code(const std::string& s) {
  // I, O, 0 and 1 are absent from the list, so they are dropped even in upper case: "1o0" cleans
  // to an empty string.
  static const std::string allowed = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  for (char c : s) {
    // std::toupper is undefined for negative values other than EOF, and bytes above 0x7F are
    // negative where char is signed, hence the cast first. The bytes of an accented letter then
    // fail the lookup one by one, so no half of a character stays behind.
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (allowed.find(u) != std::string::npos) out += u;
  }
  return out;
}

// Each test starts with an empty field that holds 12 characters at most and passes its edits
// through clean_room_code. Tests reach it through the driver by its label and read the result back
// through the field pointer.
class TextFieldTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    field = screen()->add<TextField>("ROOM CODE", "RoomCode");
    field->set_anchors_preset(AnchorPreset::center);
    field->set_custom_minimum_size({300, 46});
    field->set_max_length(12);
    field->set_edit_hook(clean_room_code);
    // One entry is added per announced change, so the size of the list counts events and not
    // characters.
    field->text_changed.connect([this](const std::string& t) { changes.push_back(t); });
  }
  // Set in SetUp and not deleted here; the screen that made the field keeps it.
  TextField* field = nullptr;
  std::vector<std::string> changes;
};

// Typing is checked one character at a time: of the seven characters in "ab-1o0c" three are
// accepted, so the text is "ABC", the caret stands at 3 and exactly three change events arrive.
TEST_F(TextFieldTest, EditHookCleansEveryTypedCharacter) {
  struct Case {
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {"ab-1o0c", "ABC"},                 // lower case lifted, 1 O 0 and "-" dropped
      {"x7 y8", "X7Y8"},                  // spaces dropped
      {"\xC3\xA9t\xC3\xA9", "T"},         // accented letters dropped whole
      {"ABCDEFGHJKLMN", "ABCDEFGHJKLM"},  // a 13th valid character is cut off
      {"!!!", ""},
  };
  for (const Case& c : cases) {
    // The reset comes before the list is cleared, so an event caused by emptying the field is not
    // counted with the typed ones.
    field->set_text("");
    changes.clear();
    ASSERT_TRUE(driver.type("ROOM CODE", c.typed)) << driver.last_error();
    EXPECT_EQ(field->text(), c.shown) << c.typed;
    // The caret counts code points, and after typing at the end it equals the length of the text.
    EXPECT_EQ(field->caret(), utf8_count(c.shown)) << c.typed;
    // An event only for edits that changed the text.
    EXPECT_EQ(changes.size(), utf8_count(c.shown)) << c.typed;
  }
}

// Two steps left from the end of "ABCD" put the caret at 2. A refused "-" must leave it there; a
// field that rewrote its text and sent the caret to the end would show 4 instead.
TEST_F(TextFieldTest, RejectedCharacterInTheMiddleLeavesTextAndCaret) {
  driver.type("ROOM CODE", "ABCD");
  driver.key(Key::left);
  driver.key(Key::left);
  ASSERT_EQ(field->caret(), 2u);
  driver.type_text("-");
  EXPECT_EQ(field->text(), "ABCD");
  EXPECT_EQ(field->caret(), 2u);
  // "z" is lifted to "Z" and goes in at 2, so the caret ends one past it, at 3.
  driver.type_text("z");
  EXPECT_EQ(field->text(), "ABZCD");
  EXPECT_EQ(field->caret(), 3u);
}

// The order of cleaning and cutting matters. Cutting the raw clipboard to ten characters first
// would leave "cd-ef", a line break, "gh", a space and "1", which clean to only "CDEFGH", and the
// field would end four characters short of full.
TEST_F(TextFieldTest, PasteIsCleanedThenCutToTheLimitKeepingWhatFits) {
  driver.type("ROOM CODE", "AB");
  root.clipboard().set_text("cd-ef\ngh 1jk lmn pq");
  // The flags are shift first and ctrl second, as the named constants in
  // CaretAndSelectionFollowKeys show, so this is Ctrl+V.
  driver.key(Key::v, KeyModifiers{false, true, false});
  // Cleaned "CDEFGHJKLMNPQ" is 13 long; 10 more fit after "AB".
  EXPECT_EQ(field->text(), "ABCDEFGHJKLM");
  EXPECT_EQ(field->caret(), 12u);
  // Full: nothing more goes in, even over the limit in the middle.
  driver.key(Key::home);
  // Inserting first and trimming afterwards would give "ZABCDEFGHJKL" and lose the "M"; the new
  // character is refused instead.
  driver.type_text("Z");
  EXPECT_EQ(field->text(), "ABCDEFGHJKLM");
}

// Ten characters are in and the limit is 12, so only two of the four pasted ones fit after the
// first "A". The nine behind the caret stay: 1 + 2 + 9 = 12. Trimming the joined text would give
// "ABBBBAAAAAAA" and eat the tail.
TEST_F(TextFieldTest, PasteIntoTheMiddleKeepsTheTail) {
  driver.type("ROOM CODE", "AAAAAAAAAA");
  driver.key(Key::home);
  driver.key(Key::right);
  root.clipboard().set_text("bbbb");
  driver.key(Key::v, KeyModifiers{false, true, false});
  EXPECT_EQ(field->text(), "ABBAAAAAAAAA");
  EXPECT_EQ(field->caret(), 3u);
}

// The same fixture with neither hook nor length limit, so these tests see the field's own rules.
class PlainFieldTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    field = screen()->add<TextField>("Name");
    field->set_anchors_preset(AnchorPreset::center);
    field->set_custom_minimum_size({300, 46});
  }
  TextField* field = nullptr;
};

// One long editing session in which each step starts from the text, caret and selection the step
// before left behind, so steps can't be reordered or removed alone.
TEST_F(PlainFieldTest, CaretAndSelectionFollowKeys) {
  const KeyModifiers shift{true, false, false}, ctrl{false, true, false},
      ctrl_shift{true, true, false};
  ASSERT_TRUE(driver.type("Name", "hop to it"));
  EXPECT_EQ(field->caret(), 9u);
  // The fixed end of the selection stays at 9 while the caret moves to 7, which selects "it".
  driver.key(Key::left, shift);
  driver.key(Key::left, shift);
  EXPECT_EQ(field->selected_text(), "it");
  driver.type_text("X");  // typing replaces the selection
  EXPECT_EQ(field->text(), "hop to X");
  driver.key(Key::home);
  // From 0 the word step stops at 3, the end of "hop", and not at the start of the next word, so
  // the space is not selected.
  driver.key(Key::right, ctrl_shift);
  EXPECT_EQ(field->selected_text(), "hop");
  driver.key(Key::right);  // collapses to the end of the selection
  EXPECT_FALSE(field->has_selection());
  EXPECT_EQ(field->caret(), 3u);
  driver.key(Key::backspace, ctrl);  // deletes the word before the caret
  EXPECT_EQ(field->text(), " to X");
  driver.key(Key::end);
  driver.key(Key::backspace);
  EXPECT_EQ(field->text(), " to ");
  driver.key(Key::home);
  // Delete works forwards: at the start of " to " it removes the leading space.
  driver.key(Key::del);
  EXPECT_EQ(field->text(), "to ");
  driver.key(Key::a, ctrl);
  EXPECT_EQ(field->selected_text(), "to ");
  // With a selection, backspace removes all of it and not just one character.
  driver.key(Key::backspace);
  EXPECT_EQ(field->text(), "");
}

// The text is 7 code points in 10 bytes, since the accented letter takes two and the flower three.
// Backspace must remove all three bytes and delete both of the two; a step of one byte would leave
// broken UTF-8.
TEST_F(PlainFieldTest, MultiByteCharactersAreEditedWhole) {
  driver.type("Name", "h\xC3\xA9llo \xE2\x9C\xBF");  // "héllo ✿"
  EXPECT_EQ(utf8_count(field->text()), 7u);
  driver.key(Key::backspace);
  EXPECT_EQ(field->text(), "h\xC3\xA9llo ");
  driver.key(Key::home);
  driver.key(Key::right);
  driver.key(Key::del);
  EXPECT_EQ(field->text(), "hllo ");
}

// Dropped characters leave no space in their place, so the three words run together. The press
// gives the field focus, which the paste needs to reach it.
TEST_F(PlainFieldTest, ControlCharactersAndLineBreaksNeverEnter) {
  root.clipboard().set_text("one\ntwo\tthree\x01\xFF!");
  ASSERT_TRUE(driver.press("Name"));
  driver.key(Key::v, KeyModifiers{false, true, false});
  EXPECT_EQ(field->text(), "onetwothree!");
}

TEST_F(PlainFieldTest, CopyAndCutGoThroughTheSdlClipboard) {
  // SDL's clipboard belongs to its video subsystem, so this must be up before the clipboard is
  // used; the call at the end of the test balances it.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  root.set_clipboard(make_sdl_clipboard());
  driver.type("Name", "carrot cake");
  field->select(0, 6);
  driver.key(Key::c, KeyModifiers{false, true, false});
  // SDL hands over an allocated copy that the caller must release with SDL_free, so the text is
  // copied into a std::string first. A null result reads as empty.
  auto sdl_clipboard = [] {
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  };
  EXPECT_EQ(sdl_clipboard(), "carrot");
  // The range is half open: 6 to 11 covers the five characters of " cake". After the cut the caret
  // is at the end of "carrot", where the later paste goes in.
  field->select(6, 11);
  driver.key(Key::x, KeyModifiers{false, true, false});
  EXPECT_EQ(field->text(), "carrot");
  EXPECT_EQ(sdl_clipboard(), " cake");
  // Written straight to SDL, past the field, so the paste can only succeed by reading SDL's
  // clipboard.
  SDL_SetClipboardText("!!");
  driver.key(Key::v, KeyModifiers{false, true, false});
  EXPECT_EQ(field->text(), "carrot!!");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(PlainFieldTest, SecretFieldsShowDotsAndRefuseToCopy) {
  field->set_secret(true);
  // A marker text, so that a copy that wrote anything at all, even dots or an empty string, would
  // show.
  root.clipboard().set_text("before");
  driver.type("Name", "s3cret");
  // One three-byte dot per character, six for "s3cret".
  EXPECT_EQ(field->shown_text(),
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  driver.key(Key::a, KeyModifiers{false, true, false});
  driver.key(Key::c, KeyModifiers{false, true, false});
  EXPECT_EQ(root.clipboard().get_text(), "before");
}

TEST_F(PlainFieldTest, EnterSubmitsAndLetterKeysStayInTheField) {
  std::vector<std::string> submitted;
  field->text_submitted.connect([&](const std::string& t) { submitted.push_back(t); });
  driver.type("Name", "Fern");
  // The result of key() tells whether the interface took the key; a false one leaves it to whoever
  // handles input next.
  EXPECT_TRUE(driver.key(Key::enter));
  EXPECT_EQ(submitted, std::vector<std::string>{"Fern"});
  // Letter keys that are also game bindings (W, F) do not leak out.
  EXPECT_TRUE(driver.key(Key::w));
  EXPECT_TRUE(driver.key(Key::f));
  // Escape and Tab do: the screen cancels, focus moves.
  EXPECT_FALSE(driver.key(Key::escape));
}

TEST_F(PlainFieldTest, ClickPlacesTheCaretAndDragSelects) {
  driver.type("Name", "meadow");
  render();
  const Rect r = field->rect();
  driver.click_at({r.x + 14, r.y + r.h / 2});  // just inside the left padding
  EXPECT_EQ(field->caret(), 0u);
  // The drag ends 10 px before the right edge of a field at least 300 wide, well past the last
  // letter, so a point beyond the text must count as its end.
  driver.drag({r.x + 14, r.y + r.h / 2}, {r.right() - 10, r.y + r.h / 2});
  EXPECT_EQ(field->selected_text(), "meadow");
}

TEST_F(PlainFieldTest, SetTextTrustsTheCallerButKeepsTheLimit) {
  // The limit is set before the text, so "abcdef" is cut to four characters on the way in. A caret
  // of 99 is then pulled back to 4, the end of what was kept.
  field->set_max_length(4);
  field->set_text("abcdef");
  EXPECT_EQ(field->text(), "abcd");
  field->set_caret(99);
  EXPECT_EQ(field->caret(), 4u);
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

TEST_F(PlainFieldTest, TextInputIsWantedOnlyWhileAnEditableFieldHasFocus) {
  Button* other = screen()->add<Button>("OTHER");
  other->set_anchors_preset(AnchorPreset::top_left, 10);
  EXPECT_FALSE(root.wants_text_input());
  ASSERT_TRUE(driver.press("Name"));
  EXPECT_TRUE(root.wants_text_input());
  // Focus alone is not enough: the field still has it here, yet text input is no longer wanted and
  // a typed "x" is dropped.
  field->set_editable(false);
  EXPECT_FALSE(root.wants_text_input());
  driver.type_text("x");
  EXPECT_EQ(field->text(), "");
  // Made editable again before focus moves, so the last check can only turn false because of the
  // focus.
  field->set_editable(true);
  ASSERT_TRUE(driver.press("OTHER"));
  EXPECT_FALSE(root.wants_text_input());
}

}  // namespace
}  // namespace fernhop
