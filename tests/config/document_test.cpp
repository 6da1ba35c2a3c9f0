// Reading whole configuration documents from TOML text: what every key gives.

#include "config/document.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "config/toml_document.h"
#include "golden.h"
#include "util/debug.h"

namespace drovik::config::document_test {
namespace {

using decorations::BorderRadiusOption;
using platform::Modifiers;

// A failed read is recorded as a non-fatal failure with the reader's own message, and a default
// InnerConfig is handed back. An ASSERT macro could not be used here, because it returns without a
// value and so needs a void function.
InnerConfig read_ok(std::string_view text) {
  auto document = read_toml_document(text);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().display());
  return document ? std::move(*document) : InnerConfig{};
}

// Sets the key and the modifiers only. Anything else a Keybinding holds keeps its default, so an
// expected chord equals a read one only if the reader leaves the rest alone too.
Keybinding chord(std::string key, Modifiers modifiers) {
  Keybinding binding;
  binding.key = std::move(key);
  binding.modifiers = modifiers;
  return binding;
}

// The compile result is dereferenced unchecked, so the pattern must be a valid one. It suits fixed
// patterns written in a test, not text that may be rejected.
TitlePattern title(std::string_view pattern) { return *TitlePattern::compile(pattern); }

// The records that tests/golden/config/every_key.toml must give, written out by hand.
InnerConfig every_key_expected() {
  // Each value must change together with the golden file. A field not set here states that reading
  // the file leaves it at its default.
  InnerConfig c;
  MainOptions& o = c.options;
  o.focus_follows_mouse = true;
  o.mouse_follows_focus = false;
  o.horizontal_mouse_warp = -1;
  o.horizontal_mouse_warp_offset = -40;
  o.preset_column_widths = {0.5, 1.0, 1.5};
  // The empty list is a real expectation, not a leftover default: a present [options] table
  // without this key would get the five preset heights, so the golden file has to write the list
  // as empty.
  o.preset_stack_heights = {};
  o.animation_speed = 4.0;
  o.animate_resize = true;
  o.auto_center = false;
  o.sliver_height = 0.8;
  o.sliver_width = 8;
  o.padding_top = 1;
  o.padding_bottom = 2;
  o.padding_left = 3;
  o.padding_right = 4;
  // The f suffix matters. The field is a float, and 0.1 narrowed to float differs from the double
  // 0.1; the number read must land on the same float.
  o.dim_inactive_windows = 0.1f;
  o.dim_inactive_color = "#102030";
  o.border_active_window = true;
  // Colours are compared as text, with no normalising: this one has no '#', dim_inactive_color has
  // one, and menu.colors further down even holds an empty string.
  o.border_color = "FF8000";
  o.border_opacity = 0.9;
  o.border_width = 3.0;
  o.border_radius = BorderRadiusOption::automatic();
  o.swipe_gesture_fingers = 4;
  o.swipe_gesture_direction = swipe::SwipeGestureDirection::Reversed;
  o.continuous_swipe = false;
  o.swipe_sensitivity = 0.5;
  o.swipe_deceleration = 2.5;
  o.mouse_resize_modifier = Modifiers::ALT | Modifiers::CMD;
  o.menubar_height = 24;
  o.window_hidden_ratio = 0.25;
  o.window_resize_cycle = true;
  o.reap_empty_workspaces = true;
  o.disable_native_tabs = true;
  o.virtual_workspace_animations = true;
  o.insert_windows_mid_strip = true;
  o.create_virtual_workspace_automatically = true;

  // A single chord and a list are different forms of OneOrMore, and is_single() tells them apart,
  // so the form used here must match how the golden file writes the binding.
  c.bindings.emplace("window_balance", OneOrMore(chord("b", Modifiers::ALT)));
  // LCMD and RSHIFT each stand for one side of the keyboard, whereas CMD covers both sides and
  // prints as LCMD | RCMD.
  c.bindings.emplace("window_focus_west",
                     OneOrMore(OneOrMore::Multiple{chord("h", Modifiers::ALT),
                                                   chord("leftarrow", Modifiers::LCMD | Modifiers::RSHIFT)}));
  // A list of no chords still has its entry in the map, which differs from a binding that is not
  // mentioned at all.
  c.bindings.emplace("quit", OneOrMore(OneOrMore::Multiple{}));

  WindowParams browser;
  browser.title = title("^Mozilla (Firefox|Nightly)$");
  browser.bundle_id = "org.example.browser";
  browser.role = "AXWindow";
  browser.subrole = "AXStandardWindow";
  browser.floating = false;
  browser.manage = true;
  browser.index = 2;
  browser.vertical_padding = -6;
  browser.horizontal_padding = 12;
  browser.dont_focus = true;
  browser.width = InitialWindowWidth{InitialWindowWidth::Ratio{0.5}};
  browser.grid = "2:2:0:0:1:1";
  browser.border_radius = 8.0;
  // The chords stay as raw strings. parsed_passthrough is left unset on purpose, which makes this
  // comparison also require that reading the document does not fill it.
  browser.bindings_passthrough = {"cmd - q", "ctrl - tab"};
  WindowParams terminal;
  terminal.title = title("(?i)terminal");
  // A width is either a ratio, as for the browser rule, or a named mode, as here; the two are
  // separate alternatives of InitialWindowWidth.
  terminal.width = InitialWindowWidth{InitialWindowWidth::Mode{WidthMode::ComplementFocused}};
  // The rule table is optional, so it has to be created before rules can go in. Without this call
  // there would be no map for the next two lines to insert into.
  c.windows.emplace();
  c.windows->emplace("browser", browser);
  c.windows->emplace("terminal", terminal);

  decorations::DecorationsOptions& d = c.decorations.emplace();
  d.workspace_menu_status = false;
  d.workspace_popup_status = false;
  d.active.emplace();
  d.active->border = decorations::GeneralBorderOptions{true, "#FFFFFF", "#000000", 0.75, 2.5,
                                                       BorderRadiusOption::points(12.0)};
  d.active->dim = decorations::GeneralDimOptions{0.2f, 0.4f, "#111111"};
  d.inactive.emplace();
  // The braces left empty are keys the section does not give. They must come out as absent values,
  // not as false, zero or empty text.
  d.inactive->border = decorations::GeneralBorderOptions{false, {}, {}, {}, {}, BorderRadiusOption::automatic()};
  d.inactive->dim = decorations::GeneralDimOptions{0.3f, 0.5f, {}};
  decorations::MenubarOptions& menu = d.menu.emplace();
  menu.enabled = false;
  menu.orientation = decorations::MenubarOrientation::Flipped;
  // The empty third entry must survive reading: dropping it would shorten the list and fail the
  // comparison.
  menu.colors = std::vector<std::string>{"#FF0000", "00FF00", ""};
  menu.angle = 45.0;
  menu.descriptor = decorations::MenubarDescriptorOptions{decorations::DescriptorStyle::Both, "DR", "star.fill"};
  menu.indicator = decorations::MenubarIndicatorOptions{decorations::IndicatorStyle::Paged,
                                                        decorations::IndicatorFormat::Roman, 14.0, U'★', U'·'};

  c.default_workspaces = 3;

  swipe::SwipeOptions& s = c.swipe.emplace();
  s.sensitivity = 1.25;
  s.deceleration = 6.0;
  s.continuous = false;
  s.gesture = swipe::GestureOptions{3, swipe::SwipeGestureDirection::Natural, false, true, 1.5, false};
  s.scroll = swipe::ScrollOptions{true, Modifiers::CMD | Modifiers::CTRL, Modifiers::SHIFT};

  c.padding = padding::PaddingOptions{10, 20, 30, 40};
  c.restore = RestoreOptions{true, 3000, MissingWindowBehavior::Ignore};
  return c;
}

// Compares the sections as pretty-printed text, which shows the differing field on failure, and
// then the whole records with ==, so the verdict does not rest on the printed form alone.
TEST(Document, EveryKeyOfTheGoldenFileReachesItsField) {
  const InnerConfig read = read_ok(golden("every_key.toml"));
  const InnerConfig expected = every_key_expected();
  // Section by section first, so that a failure names the section.
  EXPECT_EQ(util::debug_string(read.options, true), util::debug_string(expected.options, true));
  EXPECT_EQ(util::debug_string(read.bindings, true), util::debug_string(expected.bindings, true));
  EXPECT_EQ(util::debug_string(read.windows, true), util::debug_string(expected.windows, true));
  EXPECT_EQ(util::debug_string(read.decorations, true), util::debug_string(expected.decorations, true));
  EXPECT_EQ(util::debug_string(read.swipe, true), util::debug_string(expected.swipe, true));
  // Also covers what has no comparison of its own above: default_workspaces, padding and restore.
  EXPECT_EQ(read, expected);
}

// Separates three situations for the preset lists: no [options] table gives empty lists, a table
// without the keys gives the defaults, and a written list replaces the defaults entirely.
TEST(Document, MissingSectionsAndThePresetDefaults) {
  const InnerConfig empty = read_ok("");
  EXPECT_EQ(empty, InnerConfig{});
  EXPECT_TRUE(empty.options.preset_column_widths.empty());
  EXPECT_TRUE(empty.options.preset_stack_heights.empty());

  // The preset defaults belong to a present [options] table, however it is written.
  for (const char* text : {"[options]\n", "options = {}\n", "[options]\nfoo = 1\n"}) {
    SCOPED_TRACE(text);
    const InnerConfig c = read_ok(text);
    EXPECT_EQ(c.options.preset_column_widths, default_preset_column_widths());
    EXPECT_EQ(c.options.preset_stack_heights, default_preset_stack_heights());
    // With the two preset lists cleared from a copy, the remainder must equal an untouched
    // MainOptions. This shows that the table's presence changes nothing else and that the unknown
    // key foo leaves no trace.
    MainOptions rest = c.options;
    rest.preset_column_widths.clear();
    rest.preset_stack_heights.clear();
    EXPECT_EQ(rest, MainOptions{});
  }
  // The loop above compares against these same functions, so it would accept any change in them.
  // Spelling the numbers out pins the defaults themselves: heights stop at 0.75, widths go on to
  // 2.0.
  EXPECT_EQ(default_preset_column_widths(), (std::vector<double>{0.25, 0.33333, 0.5, 0.66667, 0.75, 1.0, 1.5, 2.0}));
  EXPECT_EQ(default_preset_stack_heights(), (std::vector<double>{0.25, 0.33333, 0.5, 0.66667, 0.75}));

  // A written list stays as written, even empty, unsorted or repeated.
  const InnerConfig written = read_ok("[options]\npreset_column_widths = [2, 0.5, 0.5]\npreset_stack_heights = []\n");
  EXPECT_EQ(written.options.preset_column_widths, (std::vector<double>{2.0, 0.5, 0.5}));
  EXPECT_TRUE(written.options.preset_stack_heights.empty());
}

// One row of the table below: the TOML text, a predicate on the document read from it, and the
// label that names the row when it fails. std::function gives lambdas with different captures one
// common type.
struct Accepted {
  const char* text;
  std::function<bool(const InnerConfig&)> holds;
  const char* what;
};

TEST(Document, ValuesThatAreAccepted) {
  using decorations::IndicatorFormat;
  using decorations::IndicatorStyle;
  const auto radius = [](const InnerConfig& c) { return c.options.border_radius; };
  // Each optional on the way is dereferenced, so the row's text must contain a
  // [decorations.menu.indicator] value. The result is a copy, as is that of the two neighbouring
  // helpers.
  const auto indicator = [](const InnerConfig& c) { return *c.decorations->menu->indicator; };
  const auto active = [](const InnerConfig& c) { return *c.decorations->active; };
  // Some rows sit on a limit. 1e300 is beyond float and becomes infinity, -3.4028235e38 rounds to
  // the lowest finite float, and 5e-324 is the smallest double above zero. Doubled backslashes
  // leave the escape to the TOML reader, so \\x41\\e arrives as \x41\e and reads as "A" followed
  // by the escape character. The lambdas that capture by reference use the three helpers above,
  // which outlive the array.
  const Accepted cases[] = {
      // The options key border_radius: a number, or "auto" in any ASCII letter case.
      {"[options]\nborder_radius = \"AUTO\"", [&](auto& c) { return radius(c) == BorderRadiusOption::automatic(); }, "AUTO"},
      {"[options]\nborder_radius = \"Auto\"", [&](auto& c) { return radius(c) == BorderRadiusOption::automatic(); }, "Auto"},
      {"[options]\nborder_radius = 8", [&](auto& c) { return radius(c) == BorderRadiusOption::points(8.0); }, "integer radius"},
      {"[options]\nborder_radius = -4.5", [&](auto& c) { return radius(c) == BorderRadiusOption::points(-4.5); }, "negative radius"},
      // Integers where floats are wanted; floats narrowed to f32.
      {"[options]\nanimation_speed = 5", [](auto& c) { return c.options.animation_speed == 5.0; }, "integer as f64"},
      {"[options]\ndim_inactive_windows = 0.1", [](auto& c) { return c.options.dim_inactive_windows == 0.1f; }, "f32"},
      {"[options]\ndim_inactive_windows = 1e300",
       [](auto& c) { return c.options.dim_inactive_windows == std::numeric_limits<float>::infinity(); }, "f32 beyond range"},
      {"[options]\ndim_inactive_windows = -3.4028235e38",
       [](auto& c) { return c.options.dim_inactive_windows == -std::numeric_limits<float>::max(); }, "f32 at its limit"},
      {"[swipe]\nsensitivity = nan", [](auto& c) { return std::isnan(*c.swipe->sensitivity); }, "nan kept"},
      {"[swipe]\ndeceleration = -inf", [](auto& c) { return c.swipe->deceleration == -std::numeric_limits<double>::infinity(); }, "-inf kept"},
      // Integer bounds.
      {"default_workspaces = 0", [](auto& c) { return c.default_workspaces == 0u; }, "zero rows"},
      {"[options]\nhorizontal_mouse_warp = -32768", [](auto& c) { return c.options.horizontal_mouse_warp == -32768; }, "i16 minimum"},
      {"[options]\nsliver_width = 65535", [](auto& c) { return c.options.sliver_width == 65535; }, "u16 maximum"},
      {"default_workspaces = 4294967295", [](auto& c) { return c.default_workspaces == 4294967295u; }, "u32 maximum"},
      {"[restore]\nstartup_grace_ms = 0", [](auto& c) { return c.restore->startup_grace_ms == 0u; }, "u64 zero"},
      {"[swipe.gesture]\nfingers_count = 2", [](auto& c) { return c.swipe->gesture->fingers_count == 2u; }, "small count"},
      // Rule widths.
      {"[windows.a]\ntitle = \"\"\nwidth = 1",
       [](auto& c) { return c.windows->at("a").width == InitialWindowWidth{InitialWindowWidth::Ratio{1.0}}; }, "integer width"},
      // Page distances: any finite number above zero.
      {"[swipe.gesture]\npage_distance_cm = 3", [](auto& c) { return c.swipe->gesture->page_distance_cm == 3.0; }, "integer distance"},
      {"[swipe.gesture]\npage_distance_cm = 5e-324", [](auto& c) { return c.swipe->gesture->page_distance_cm == 5e-324; }, "tiny distance"},
      // Words: exact text, or a table whose one key is the word and whose value is empty.
      {"[swipe.gesture]\ndirection = { Reversed = {} }",
       [](auto& c) { return c.swipe->gesture->direction == swipe::SwipeGestureDirection::Reversed; }, "word as table"},
      {"[decorations.menu.indicator]\nstyle = { multi = [] }",
       [&](auto& c) { return indicator(c).style == IndicatorStyle::Multi; }, "word as table of empty array"},
      // Characters: one scalar value, however many bytes.
      {"[decorations.menu.indicator]\nactive_character = \"\\U0001F41F\"",
       [&](auto& c) { return indicator(c).active_character == U'\U0001F41F'; }, "astral character"},
      // A record by position: element i is field i, extra elements are ignored.
      {"[decorations.menu]\nindicator = [\"multi\", \"roman\", 12, \"a\", \"b\"]",
       [&](auto& c) {
         // Positions map in declaration order: "multi" to style, "roman" to format, 12 to the font
         // size, then "a" and "b" to the active and inactive characters.
         return indicator(c) == decorations::MenubarIndicatorOptions{IndicatorStyle::Multi, IndicatorFormat::Roman, 12.0, U'a', U'b'};
       }, "positional indicator"},
      {"[decorations]\nactive = [{}, { opacity = 0.3 }, 7]",
       [&](auto& c) {
         // Element 0, an empty table, becomes a border with no fields set; element 1 becomes the
         // dim record; the 7 has no third field to go to and is dropped.
         return active(c).border == decorations::GeneralBorderOptions{} &&
                active(c).dim == decorations::GeneralDimOptions{0.3f, {}, {}};
       }, "positional general options"},
      // A date-time where a record belongs reads as a record with no fields.
      {"[decorations]\nactive = 1979-05-27T07:32:00Z",
       [&](auto& c) { return active(c) == decorations::GeneralDecorationsOptions{}; }, "date-time as record"},
      // Bindings: an empty array is a valid list of no chords.
      {"[bindings]\nquit = []", [](auto& c) { return c.bindings.at("quit").chords().empty() && !c.bindings.at("quit").is_single(); }, "no chords"},
      // Syntax of TOML 1.1: newlines and a trailing comma in inline tables, \e and \x escapes.
      {"[decorations]\nmenu = {\n  enabled = false,\n  descriptor = { text = \"\\x41\\e\" },\n}",
       [](auto& c) { return c.decorations->menu->descriptor->text == "A\x1b" && c.decorations->menu->enabled == false; },
       "TOML 1.1"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = read_toml_document(c.text);
    // ASSERT stops here on a failed read, because the predicate on the next line dereferences the
    // document.
    ASSERT_TRUE(document.has_value()) << document.error().display();
    EXPECT_TRUE(c.holds(*document));
  }
}

// Key names match exactly. Each section carries a near miss or a stranger: Auto_Center differs in
// letter case, left-padding is not left, and styel is a misspelling beside a correct style. None
// may cause an error or reach a field.
TEST(Document, KeysNoRecordHasAreSkippedSilently) {
  const InnerConfig c = read_ok(
      "foo = { bar = [1, \"x\", { baz = 1979-05-27 }] }\n"
      "[options]\nAuto_Center = true\nfoo = \"x\"\n"
      "[windows.a]\ntitle = \"x\"\nfoo = 5\n"
      "[padding]\ntop = 10\nleft-padding = 1\n"
      "[restore]\nfoo = []\n"
      "[decorations]\nWorkspace_menu_status = false\n"
      "[decorations.menu.descriptor]\nstyle = \"text\"\nstyel = 3\n");
  EXPECT_EQ(c.options.auto_center, std::nullopt);
  EXPECT_EQ(c.windows->at("a").title.pattern(), "x");
  EXPECT_EQ(c.padding, (padding::PaddingOptions{10, {}, {}, {}}));
  // An empty optional never equals a value, so this also proves that [restore] counts as present
  // although its only key was unknown.
  EXPECT_EQ(c.restore, RestoreOptions{});
  EXPECT_EQ(c.decorations->workspace_menu_status, std::nullopt);
  EXPECT_EQ(c.decorations->menu->descriptor, (decorations::MenubarDescriptorOptions{decorations::DescriptorStyle::Text, {}, {}}));
}

// A pattern may match anywhere in a title unless it anchors itself: "^Fire" fails on "Mozilla
// Firefox" because "Fire" begins at offset 8, while "fox" matches at the end. Letter case counts
// unless the pattern turns it off with (?i).
TEST(TitlePattern, SearchesUnanchoredAndCaseSensitively) {
  const struct {
    const char* pattern;
    const char* title;
    bool matches;
  } cases[] = {
      {".*", "", true},
      {"fox", "Mozilla Firefox", true},
      {"FOX", "Mozilla Firefox", false},
      {"(?i)FIREFOX", "Mozilla Firefox", true},
      {"^Fire", "Mozilla Firefox", false},
      {"Preferences$", "App Preferences", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(title(c.pattern).matches(c.title), c.matches);
  }
  // Copies share the compiled pattern and still match.
  const TitlePattern copy = title("a+b");
  const TitlePattern other = copy;
  EXPECT_TRUE(other.matches("xaab"));
  EXPECT_EQ(other, copy);
}

// Pins the exact printed text, which the golden comparison above also relies on for its messages.
// Reordering or renaming a field changes these strings.
TEST(DiagnosticForm, RecordsPrintTheirFieldsInDeclarationOrder) {
  using namespace decorations;
  EXPECT_EQ(fmt::format("{}", util::debug(GeneralDecorationsOptions{})), "GeneralDecorationsOptions { border: None, dim: None }");
  // A float prints in its short form, 0.3, not with the digits that widening it to double would
  // bring out.
  EXPECT_EQ(fmt::format("{}", util::debug(GeneralDimOptions{0.3f, {}, {}})),
            "GeneralDimOptions { opacity: Some(0.3), opacity_night: None, color: None }");
  // Whole numbers keep a decimal part, so 13.0 does not print as 13, and a character outside ASCII
  // prints as itself.
  EXPECT_EQ(fmt::format("{}", util::debug(MenubarIndicatorOptions{IndicatorStyle::Multi, {}, 13.0, U'☉', {}})),
            "MenubarIndicatorOptions { style: Some(Multi), format: None, font_size: Some(13.0), "
            "active_character: Some('☉'), inactive_character: None }");
  // A quote and a newline must be escaped inside the single quotes; otherwise the output would be
  // ambiguous or broken over two lines.
  EXPECT_EQ(fmt::format("{}", util::debug(MenubarIndicatorOptions{{}, {}, {}, U'\'', U'\n'})),
            "MenubarIndicatorOptions { style: None, format: None, font_size: None, "
            "active_character: Some('\\''), inactive_character: Some('\\n') }");
  // The printed names differ from the factory names: points() prints as Value and automatic() as
  // Auto.
  EXPECT_EQ(fmt::format("{}", util::debug(BorderRadiusOption::points(10.0))), "Value(10.0)");
  EXPECT_EQ(fmt::format("{}", util::debug(std::optional(BorderRadiusOption::automatic()))), "Some(Auto)");
  EXPECT_EQ(fmt::format("{}", util::debug(RestoreOptions{true, {}, MissingWindowBehavior::Ignore})),
            "RestoreOptions { enabled: Some(true), startup_grace_ms: None, missing_windows: Some(Ignore) }");
  WindowParams rule;
  rule.title = title("^a$");
  // A Mode made without an argument holds ComplementFocused, as the expected text shows.
  rule.width = InitialWindowWidth{InitialWindowWidth::Mode{}};
  // The key code prints in decimal, 0x0C as 12, and CMD prints as the two side-specific flags it
  // consists of.
  rule.parsed_passthrough = {{0x0C, Modifiers::CMD}};
  EXPECT_EQ(fmt::format("{}", util::debug(rule)),
            "WindowParams { title: \"^a$\", bundle_id: None, role: None, subrole: None, floating: None, "
            "manage: None, index: None, vertical_padding: None, horizontal_padding: None, dont_focus: None, "
            "width: Some(Mode(ComplementFocused)), grid: None, border_radius: None, bindings_passthrough: [], "
            "parsed_passthrough: [(12, Modifiers(LCMD | RCMD))] }");
}

}  // namespace
}  // namespace drovik::config::document_test
