// The user manual, CONFIGURATION.md, read against the code: every option its tables list is one
// the reader knows, of the type the manual gives, with the manual's default and range; every
// older key feeds the key it names; every key the reader knows is in the manual; and the tables a
// script is handed and the lines a subscription prints have the fields the manual names.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/keys.h"
#include "config/loader.h"
#include "config/menubar.h"
#include "ecs/systems/startup.h"
#include "events/event.h"
#include "lua/convert.h"
#include "macos/sim/desktop.h"
#include "source_paths.h"
#include "types/json/json.h"
#include "types/state_event.h"
#include "types/windowset_lua/tables.h"
#include "util/debug.h"

namespace drovik::config::manual_test {
namespace {

// One row of a manual table, its cells without the backquotes.
using ManualCells = std::vector<std::string>;

// The manual is read afresh from the source tree on each call. If it can't be opened the result is
// an empty string, which the callers notice because the heading or paragraph they look for is then
// absent.
std::string manual_text() {
  std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/CONFIGURATION.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Strips spaces first, then one pair of backquotes, and only when the second backquote in the cell
// is its last character. So "`u16`" becomes "u16", while "`a`, `b`" keeps its quotes and can still
// be split by named_fields.
std::string trim_cell(std::string cell) {
  while (!cell.empty() && cell.front() == ' ') cell.erase(cell.begin());
  while (!cell.empty() && cell.back() == ' ') cell.pop_back();
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' &&
      cell.find('`', 1) == cell.size() - 1)
    cell = cell.substr(1, cell.size() - 2);
  return cell;
}

// The body rows of the first table under `heading` (a whole line such as "## Options").
std::vector<ManualCells> manual_table(const std::string& heading) {
  const std::string text = manual_text();
  // The newline on both sides makes this match a whole line, so "## Options" can't match inside a
  // longer heading or in running text.
  std::size_t at = text.find("\n" + heading + "\n");
  // A fatal ASSERT can't be used in a function that returns a value. The failure is recorded here,
  // and the empty table that follows makes the row counts in the tests fail as well.
  EXPECT_NE(at, std::string::npos) << heading;
  std::vector<ManualCells> rows;
  if (at == std::string::npos) return rows;
  // The 2 accounts for the newline before the heading and the one after it, so reading begins on
  // the line below.
  std::istringstream lines(text.substr(at + heading.size() + 2));
  std::string line;
  bool in_table = false;
  int row = 0;
  while (std::getline(lines, line)) {
    // Text between the heading and the table is skipped, and the first line without a leading pipe
    // after the table ends it. A later table under the same heading is not read.
    if (!line.starts_with("|")) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    // The header and the rule under it.
    if (row++ < 2) continue;
    ManualCells cells;
    std::string cell;
    // Starts past the leading pipe. Each further pipe closes a cell, so "| a | b |" gives two
    // cells, and whatever follows the last pipe is dropped.
    for (std::size_t i = 1; i < line.size(); ++i) {
      // An escaped pipe is part of the cell's text: "x \| y" is read as "x | y" and doesn't start
      // a new cell.
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cell += '|';
        ++i;
      } else if (line[i] == '|') {
        cells.push_back(trim_cell(cell));
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Runs the text through the real loader and wraps the result in Config, so the tests see the
// values its accessors give. A document the loader refuses comes back as a failed Result holding
// the loader's error.
Result<Config> load_document(const std::string& toml) {
  auto inner = load_inner_config(toml);
  if (!inner) return fail(std::move(inner.error()));
  return Config(std::move(*inner));
}

// A setting of `key` (a dotted path) written at the document's root.
std::string setting(const std::string& key, const std::string& literal) { return key + " = " + literal + "\n"; }

// The shown overloads turn values in force into the manual's notation, so that both sides compare
// as plain strings. A plain int would be ambiguous between bool, double and int64_t, which is why
// such values are converted to std::int64_t before the call.
std::string shown(bool v) { return v ? "true" : "false"; }
std::string shown(double v) { return fmt::format("{}", v); }
std::string shown(std::int64_t v) { return fmt::format("{}", v); }
std::string shown(const std::string& v) { return v; }
std::string shown(const Color& c) {
  // Only exact white and black are given as words; other colours are shown by their components.
  if (c == Color{1.0, 1.0, 1.0}) return "white";
  if (c == Color{0.0, 0.0, 0.0}) return "black";
  // The components are joined by a comma without a space. Since normalized splits on a comma and a
  // space, a colour inside a list stays one item.
  return fmt::format("{},{},{}", c.red, c.green, c.blue);
}
std::string shown(platform::Modifiers m) { return format_modifiers(m); }
std::string shown(const std::vector<double>& list) {
  std::string text;
  for (const double v : list) text += (text.empty() ? "" : ", ") + shown(v);
  return text;
}
// The final call finds overloads for standard types only if they are declared above this template,
// so an overload for a new type of that sort belongs before it.
template <class T>
std::string shown(const std::optional<T>& v) {
  // An unset option is written "none", the word expected in the manual's default column for such a
  // key.
  if (!v) return "none";
  if constexpr (std::is_integral_v<T>)
    return shown(static_cast<std::int64_t>(*v));
  else if constexpr (std::is_floating_point_v<T>)
    return shown(static_cast<double>(*v));
  else
    return shown(*v);
}

// The manual's value as the code's values are shown: numbers in their shortest form, lists item
// by item.
std::string normalized(const std::string& text) {
  // Items are split on a comma and a space, and rejoined the same way, as the list overload of
  // shown does. "0.25, 0.50" becomes "0.25, 0.5", and a word such as "true" passes through
  // unchanged.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(", ", start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    const double number = std::strtod(item.c_str(), &end);
    // Only an item that strtod consumes to its last character counts as a number. Something like
    // "3 fingers" stops early and is kept as text.
    if (!item.empty() && end == item.c_str() + item.size()) item = shown(number);
    out += (out.empty() ? "" : ", ") + item;
    if (comma == std::string::npos) return out;
    start = comma + 2;
  }
}

// How the code answers one option: what the document needs besides the option for its value
// to show, and the value in force.
struct OptionInForce {
  // TOML lines put before the setting under test. They must not set that same key, because TOML
  // refuses a key defined twice.
  std::string needs;
  std::function<std::string(const Config&)> value;
};

// Its value is beside the point; the line is there to make the [options] table exist.
const std::string kOptionsTable = "options.animate_resize = false\n";
const std::string kMultiRows = "decorations.menu.indicator.style = \"multi\"\n";
const std::string kCharacterRows = kMultiRows + "decorations.menu.indicator.format = \"unicode\"\n";

// The menu options are checked through the content the menu bar would draw, not through the raw
// settings. The readers below count on label 0 being the active one and label 1 an inactive one,
// as the two character options show.
menubar::Content menu_content(const Config& c) { return menubar::content(*c.inner(), 3, 0); }

std::string indicator_format(const Config& c) {
  // Binding the reference to a member of the returned temporary keeps the whole content alive
  // until the function ends.
  const auto& labels = menu_content(c).indicators.labels;
  // With a single label the format can't be told. The question mark is no format's name, so the
  // comparison with the manual fails visibly.
  if (labels.size() < 2) return "?";
  // The labels themselves identify the format: "1" then "2" is default, "1" followed by anything
  // else is marked, a leading "I" is roman, and what remains is taken as unicode.
  if (labels[0].text == "1") return labels[1].text == "2" ? "default" : "marked";
  return labels[0].text == "I" ? "roman" : "unicode";
}

std::string indicator_style(const Config& c) {
  const auto& labels = menu_content(c).indicators.labels;
  // The style is told from the shape of the labels: one label is mono, three with "/" in the
  // middle is paged, and any other set is multi.
  if (labels.size() == 1) return "mono";
  return labels.size() == 3 && labels[1].text == "/" ? "paged" : "multi";
}

std::string descriptor_style(const Config& c) {
  const auto descriptor = menu_content(c).descriptor;
  if (!descriptor) return "hidden";
  if (descriptor->symbol && descriptor->text) return "both";
  return descriptor->symbol ? "symbol" : "text";
}

std::string gradient(const Config& c) {
  std::string text;
  // Joined like any other list, so that two or more colours compare equal to the manual's list
  // once normalized has been over it.
  for (const Color& colour : c.menubar_gradient()) text += (text.empty() ? "" : ", ") + shown(colour);
  return text.empty() ? "none" : text;
}

// Maps a key, spelled as in the manual's first column, to the way its effective value is read. A
// new row in the manual needs an entry here, or the options test stops at that row. Where the
// manual's sense is the reverse of the accessor's, as with disable_native_tabs, the entry negates
// it.
const std::map<std::string, OptionInForce>& options_in_force() {
  using C = const Config&;
  static const std::map<std::string, OptionInForce> table = {
      {"default_workspaces",
       {"", [](C c) { return shown(std::int64_t{ecs::systems::workspace_count(c.inner()->default_workspaces)}); }}},
      {"options.focus_follows_mouse", {"", [](C c) { return shown(c.focus_follows_mouse()); }}},
      {"options.mouse_follows_focus", {"", [](C c) { return shown(c.mouse_follows_focus()); }}},
      {"options.horizontal_mouse_warp", {"", [](C c) { return shown(c.horizontal_mouse_warp()); }}},
      {"options.horizontal_mouse_warp_offset",
       {"", [](C c) { return shown(std::int64_t{c.horizontal_mouse_warp_offset()}); }}},
      // The preset defaults belong to a present [options] table.
      {"options.preset_column_widths", {kOptionsTable, [](C c) { return shown(c.preset_column_widths()); }}},
      {"options.preset_stack_heights", {kOptionsTable, [](C c) { return shown(c.preset_stack_heights()); }}},
      {"options.animation_speed", {"", [](C c) { return shown(c.animation_speed()); }}},
      {"options.animate_resize",
       {"", [](C c) { return shown(c.inner()->options.animate_resize.value_or(false)); }}},
      {"options.auto_center", {"", [](C c) { return shown(c.auto_center()); }}},
      {"options.sliver_height", {"", [](C c) { return shown(c.sliver_height()); }}},
      {"options.sliver_width", {"", [](C c) { return shown(std::int64_t{c.sliver_width()}); }}},
      {"options.mouse_resize_modifier", {"", [](C c) { return shown(c.mouse_resize_modifier()); }}},
      {"options.menubar_height", {"", [](C c) { return shown(c.menubar_height()); }}},
      {"options.window_hidden_ratio", {"", [](C c) { return shown(c.window_hidden_ratio()); }}},
      {"options.window_resize_cycle", {"", [](C c) { return shown(c.window_resize_cycle()); }}},
      {"options.reap_empty_workspaces", {"", [](C c) { return shown(c.reap_empty_workspaces()); }}},
      {"options.disable_native_tabs", {"", [](C c) { return shown(!c.native_tabs_enabled()); }}},
      {"options.virtual_workspace_animations", {"", [](C c) { return shown(c.virtual_workspace_animations()); }}},
      {"options.insert_windows_mid_strip", {"", [](C c) { return shown(c.insert_windows_mid_strip()); }}},
      {"options.create_virtual_workspace_automatically",
       {"", [](C c) { return shown(c.create_workspace_automatically()); }}},
      {"padding.top", {"", [](C c) { return shown(std::int64_t{c.edge_padding().top}); }}},
      {"padding.bottom", {"", [](C c) { return shown(std::int64_t{c.edge_padding().bottom}); }}},
      {"padding.left", {"", [](C c) { return shown(std::int64_t{c.edge_padding().left}); }}},
      {"padding.right", {"", [](C c) { return shown(std::int64_t{c.edge_padding().right}); }}},
      {"decorations.active.border.enabled", {"", [](C c) { return shown(c.border_active_window()); }}},
      {"decorations.active.border.color", {"", [](C c) { return shown(c.border_color(false)); }}},
      {"decorations.active.border.color_night", {"", [](C c) { return shown(c.border_color(true)); }}},
      {"decorations.active.border.opacity", {"", [](C c) { return shown(c.border_opacity()); }}},
      {"decorations.active.border.width", {"", [](C c) { return shown(c.border_width()); }}},
      // Any macOS version but 26, where "auto" means square corners.
      {"decorations.active.border.radius", {"", [](C c) { return shown(c.border_radius(15)); }}},
      {"decorations.inactive.dim.opacity", {"", [](C c) { return shown(c.window_dim_ratio(false)); }}},
      {"decorations.inactive.dim.opacity_night", {"", [](C c) { return shown(c.window_dim_ratio(true)); }}},
      {"decorations.inactive.dim.color", {"", [](C c) { return shown(c.dim_inactive_color()); }}},
      {"decorations.workspace_menu_status", {"", [](C c) { return shown(c.workspace_menu_status()); }}},
      {"decorations.workspace_popup_status", {"", [](C c) { return shown(c.workspace_popup_status()); }}},
      {"decorations.menu.enabled", {"", [](C c) { return shown(c.menubar_enabled()); }}},
      {"decorations.menu.orientation",
       {"", [](C c) { return std::string(menu_content(c).indicators_first ? "flipped" : "default"); }}},
      {"decorations.menu.colors", {"", gradient}},
      {"decorations.menu.angle", {"", [](C c) { return shown(menu_content(c).angle); }}},
      {"decorations.menu.descriptor.style", {"", descriptor_style}},
      {"decorations.menu.descriptor.text",
       {"decorations.menu.descriptor.style = \"text\"\n",
        [](C c) { return shown(menu_content(c).descriptor ? menu_content(c).descriptor->text : std::nullopt); }}},
      {"decorations.menu.descriptor.symbol",
       {"", [](C c) { return shown(menu_content(c).descriptor ? menu_content(c).descriptor->symbol : std::nullopt); }}},
      {"decorations.menu.indicator.style", {"", indicator_style}},
      {"decorations.menu.indicator.format", {kMultiRows, indicator_format}},
      {"decorations.menu.indicator.font_size", {"", [](C c) { return shown(menu_content(c).indicators.font_size); }}},
      {"decorations.menu.indicator.active_character",
       {kCharacterRows, [](C c) { return menu_content(c).indicators.labels.at(0).text; }}},
      {"decorations.menu.indicator.inactive_character",
       {kCharacterRows, [](C c) { return menu_content(c).indicators.labels.at(1).text; }}},
      {"swipe.sensitivity", {"", [](C c) { return shown(c.swipe_sensitivity()); }}},
      {"swipe.deceleration", {"", [](C c) { return shown(c.swipe_deceleration()); }}},
      {"swipe.continuous", {"", [](C c) { return shown(c.continuous_swipe()); }}},
      {"swipe.gesture.fingers_count", {"", [](C c) { return shown(c.swipe_gesture_fingers()); }}},
      {"swipe.gesture.direction",
       {"", [](C c) {
          return std::string(c.swipe_gesture_direction() == swipe::SwipeGestureDirection::Natural ? "Natural"
                                                                                               : "Reversed");
        }}},
      {"swipe.gesture.vertical", {"", [](C c) { return shown(c.swipe_vertical()); }}},
      {"swipe.gesture.paging", {"", [](C c) { return shown(c.swipe_gesture_paging()); }}},
      {"swipe.gesture.page_distance_cm", {"", [](C c) { return shown(c.swipe_gesture_page_distance_cm()); }}},
      {"swipe.gesture.haptics", {"", [](C c) { return shown(c.swipe_gesture_haptics()); }}},
      {"swipe.scroll.window_step", {"", [](C c) { return shown(c.swipe_scroll_window_step()); }}},
      {"swipe.scroll.modifier", {"", [](C c) { return shown(c.swipe_scroll_modifier()); }}},
      {"swipe.scroll.vertical_modifier", {"", [](C c) { return shown(c.swipe_scroll_vertical_modifier()); }}},
      {"restore.enabled", {"", [](C c) { return shown(c.restore_enabled()); }}},
      {"restore.startup_grace_ms",
       {"", [](C c) { return shown(static_cast<std::int64_t>(c.restore_startup_grace().count())); }}},
      // Its one word is also what an unset key does.
      {"restore.missing_windows", {"", [](C) { return std::string("ignore"); }}},
  };
  return table;
}

// The value in force for `key` in a document holding what it needs and `extra`; "failed: ..."
// when the document does not load.
std::string in_force(const std::string& key, const std::string& extra = "") {
  // at throws for a key without an entry, so the options test asserts that the key is present
  // before it calls this.
  const OptionInForce& option = options_in_force().at(key);
  auto config = load_document(option.needs + extra);
  // Callers tell a refused document from a value by this prefix, so no option's shown value may
  // begin with it.
  if (!config) return "failed: " + config.error().display();
  return option.value(*config);
}

// A value of the type that the reader must refuse, and one it must take.
struct TypeProbe {
  // Both strings are TOML literals, quotes included, since they are pasted after the equals sign.
  std::string refused;
  std::string taken;
};

std::optional<TypeProbe> probe_for(std::string type, const std::string& default_value) {
  // A type cell that mixes words and quoted parts still has its backquotes after trim_cell;
  // dropping them lets one spelling serve as the map key.
  std::erase(type, '`');
  // The integer types are probed at their edges: u16 must refuse 65536 and take 65535. The taken
  // value only has to load. It may still lie outside the option's own range and be brought back
  // into it.
  static const std::map<std::string, TypeProbe> probes = {
      {"bool", {"5", "true"}},
      {"u16", {"65536", "65535"}},
      {"u32", {"4294967296", "4294967295"}},
      {"u64", {"-1", "3"}},
      {"i16", {"32768", "-32768"}},
      {"i32", {"2147483648", "-2147483648"}},
      {"number", {"\"x\"", "0.5"}},
      {"number or \"auto\"", {"true", "\"AUTO\""}},
      {"numbers", {"0.5", "[0.5, 1]"}},
      {"text", {"5", "\"x\""}},
      {"texts", {"\"x\"", "[\"#ff0000\"]"}},
      {"colour", {"5", "\"#ff0000\""}},
      {"modifiers", {"\"super\"", "\"cmd + shift\""}},
      {"character", {"\"ab\"", "\"x\""}},
  };
  // The words allowed differ from option to option, so the default itself serves as the accepted
  // one and a bare number as the refused one.
  if (type == "word") return TypeProbe{"5", "\"" + default_value + "\""};
  const auto found = probes.find(type);
  // A type without a probe gives no value, and the tests assert on that, so a new type name in the
  // manual can't pass unchecked.
  if (found == probes.end()) return std::nullopt;
  return found->second;
}

// A value inside the option's range that is not its default.
std::string other_value(const ManualCells& row) {
  const std::string& type = row[1];
  const std::string& range = row[3];
  // The cells of an options row are key, type, default, range and description. The result is a
  // TOML literal, hence the added quotes for words and colours.
  if (type == "bool") return row[2] == "true" ? "false" : "true";
  if (type == "colour") return "\"#ff0000\"";
  if (type == "word") {
    // The first word the description offers that is not the default.
    std::size_t at = 0;
    // Walks the backquoted words of the description in pairs. With default "multi" and a
    // description offering `multi` and `mono`, the first is passed over and "mono" is returned.
    while ((at = row[4].find('`', at)) != std::string::npos) {
      const std::size_t end = row[4].find('`', at + 1);
      const std::string word = row[4].substr(at + 1, end - at - 1);
      if (word != row[2]) return "\"" + word + "\"";
      at = end + 1;
    }
  }
  // The middle of the range: "0 to 1" gives 0.5. Should it happen to equal the default, the older
  // keys test fails on its last check.
  if (const auto to = range.find(" to "); to != std::string::npos)
    return shown((std::stod(range.substr(0, to)) + std::stod(range.substr(to + 4))) / 2);
  return "3";
}

TEST(ManualTest, EveryOptionHasTheTypeDefaultAndRangeTheManualGives) {
  const std::vector<ManualCells> rows = manual_table("## Options");
  // Guards against a table that was cut short or not found, for which the loop below would pass
  // without checking much.
  ASSERT_GT(rows.size(), 50u);
  std::set<std::string> listed;
  for (const ManualCells& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    const std::string& key = row[0];
    SCOPED_TRACE(key);
    listed.insert(key);
    ASSERT_TRUE(options_in_force().contains(key)) << "an option the test does not know how to read";

    // The document holds only what the option needs and not the option itself, so this is the
    // value the code falls back on.
    EXPECT_EQ(in_force(key), normalized(row[2])) << "default";

    const auto probe = probe_for(row[1], row[2]);
    ASSERT_TRUE(probe) << "type " << row[1];
    EXPECT_TRUE(in_force(key, setting(key, probe->refused)).starts_with("failed: ")) << probe->refused;
    EXPECT_FALSE(in_force(key, setting(key, probe->taken)).starts_with("failed: ")) << probe->taken;

    const std::string& range = row[3];
    // A closed range means that values outside it are clamped, not refused. For "0 to 1", -1 must
    // read back as 0, 2 as 1, and 0.5 unchanged.
    if (const auto to = range.find(" to "); to != std::string::npos) {
      const double low = std::stod(range.substr(0, to)), high = std::stod(range.substr(to + 4));
      // Only a plain number may take a fractional middle. For other types it is rounded down, so
      // "1 to 4" is tried with 2, because 2.5 is no integer.
      const double middle = row[1] == "number" ? (low + high) / 2 : std::floor((low + high) / 2);
      EXPECT_EQ(in_force(key, setting(key, shown(low - 1))), shown(low)) << range;
      EXPECT_EQ(in_force(key, setting(key, shown(high + 1))), shown(high)) << range;
      EXPECT_EQ(in_force(key, setting(key, shown(middle))), shown(middle)) << range;
    } else if (range.ends_with(" or more")) {
      // The 8 is the length of " or more". With "0 or more", -1 must come back as 0, while 1000
      // must be left alone.
      const double low = std::stod(range.substr(0, range.size() - 8));
      EXPECT_EQ(in_force(key, setting(key, shown(low - 1))), shown(low)) << range;
      EXPECT_EQ(in_force(key, setting(key, "1000")), "1000") << range;
    } else if (range == "each above 0") {
      // One bad item refuses the whole list, with no clamping. TOML has literals for infinity and
      // not-a-number, so those are tried too.
      for (const char* refused : {"[0.5, 0]", "[-0.5]", "[0.5, inf]", "[nan]"})
        EXPECT_TRUE(in_force(key, setting(key, refused)).starts_with("failed: ")) << range << ": " << refused;
      // The larger number comes first to show that the list keeps its order and isn't sorted.
      EXPECT_EQ(in_force(key, setting(key, "[2, 0.5]")), "2, 0.5") << range;
    } else if (range == "above 0") {
      // An open bound has no nearest allowed value to clamp to, so zero must make the document
      // fail.
      EXPECT_TRUE(in_force(key, setting(key, "0")).starts_with("failed: ")) << range;
      EXPECT_EQ(in_force(key, setting(key, "0.5")), "0.5") << range;
    } else {
      // Any wording of the range not handled above ends the test here, so a new phrase needs its
      // own branch.
      ASSERT_EQ(range, "—");
      // No limit: a number far outside any plausible range is kept.
      if (row[1] == "number") {
        EXPECT_EQ(in_force(key, setting(key, "-1000")), "-1000");
      }
    }
  }
  // The set drops repeats, so the sizes differ exactly when some key has more than one row.
  EXPECT_EQ(listed.size(), rows.size()) << "a key listed twice";
}

TEST(ManualTest, EveryOlderKeyFeedsTheKeyItNames) {
  std::map<std::string, ManualCells> options;
  for (const ManualCells& row : manual_table("## Options")) options[row[0]] = row;
  const std::vector<ManualCells> older = manual_table("### Older keys");
  // An exact count: adding or removing an older key in the manual means changing this number as
  // well.
  ASSERT_EQ(older.size(), 16u);
  for (const ManualCells& row : older) {
    SCOPED_TRACE(row[0]);
    ASSERT_TRUE(options.contains(row[1])) << row[1];
    const std::string value = other_value(options[row[1]]);
    // What the newer key needs is supplied in both documents, so they differ only in the name
    // through which the value arrives.
    const std::string through_older = in_force(row[1], setting(row[0], value));
    EXPECT_EQ(through_older, in_force(row[1], setting(row[1], value))) << value;
    // The comparison above would also hold if the older key were ignored and the value happened to
    // be the default. Requiring a change from the default rules that out.
    EXPECT_NE(through_older, in_force(row[1])) << value;
  }
}

TEST(ManualTest, EveryWindowRuleKeyHasTheTypeTheManualGives) {
  const std::vector<ManualCells> rows = manual_table("## Window rules");
  ASSERT_EQ(rows.size(), 14u);
  for (const ManualCells& row : rows) {
    SCOPED_TRACE(row[0]);
    // The other keys are tried in a rule that has a title. The title row goes without it, since
    // the key would otherwise be set twice.
    const std::string rule = row[0] == "title" ? "" : "windows.r.title = \"x\"\n";
    // Only the numeric side of this type is probed. The cell keeps its inner backquotes because it
    // doesn't begin with one.
    const std::string type = row[1] == "number or `\"complement_focused\"`" ? "number" : row[1];
    // Pass-through chords are resolved against the keyboard layout.
    macos::sim::DesktopScope desktop;
    const auto probe = probe_for(type, "");
    ASSERT_TRUE(probe) << row[1];
    EXPECT_FALSE(load_document(rule + setting("windows.r." + row[0], probe->refused))) << probe->refused;
    EXPECT_TRUE(load_document(rule + setting("windows.r." + row[0], probe->taken))) << probe->taken;
  }
}

// The field names of a record's diagnostic form, "Name { a: None, b: Some(..) }": a and b.
std::vector<std::string> field_names(const std::string& debug) {
  std::vector<std::string> names;
  // Depth 1 is the inside of the record's own braces. The record's name sits at depth 0 and the
  // contents of nested values at 2 or more, so neither yields names.
  int depth = 0;
  bool quoted = false;
  std::string word;
  for (std::size_t i = 0; i < debug.size(); ++i) {
    const char c = debug[i];
    if (quoted) {
      // Skips the character after a backslash, so an escaped quote doesn't end the string. Braces
      // and colons within strings are ignored throughout.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '{' || c == '(' || c == '[') ++depth;
    else if (c == '}' || c == ')' || c == ']') --depth;
    // The depth has already been updated for this character, so an opening brace ends the current
    // word. A word becomes a name only when a colon follows directly: in "a: None," the a is kept
    // and None is dropped at the comma.
    if (depth == 1 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      word += c;
    } else {
      if (depth == 1 && c == ':' && !word.empty()) names.push_back(word);
      word.clear();
    }
  }
  return names;
}

TEST(ManualTest, EveryKeyTheReaderKnowsIsInTheManual) {
  std::set<std::string> documented;
  for (const ManualCells& row : manual_table("## Options")) documented.insert(row[0]);
  for (const ManualCells& row : manual_table("### Older keys")) documented.insert(row[0]);
  for (const ManualCells& row : manual_table("## Window rules")) documented.insert("windows.r." + row[0]);
  // A name is documented as a key, or as a table of documented keys.
  const auto covered = [&](const std::string& path) {
    // The set is sorted, and a dot sorts before letters, digits and underscores. The first entry
    // not below "swipe.gesture" is therefore the key itself or one such as
    // "swipe.gesture.direction", ahead of any longer name that merely begins alike.
    const auto after = documented.lower_bound(path);
    return after != documented.end() && (*after == path || after->starts_with(path + "."));
  };
  WindowParams rule;
  // Default values are enough, since the diagnostic form names unset fields too. Only a record's
  // own fields are taken from it, so a nested table needs its own row: "swipe" yields gesture as a
  // name, and the fields of gesture come from the row below. A new options record must be added
  // here by hand.
  const std::pair<std::string, std::string> records[] = {
      {"options", util::debug_string(MainOptions{})},
      {"padding", util::debug_string(padding::PaddingOptions{})},
      {"restore", util::debug_string(RestoreOptions{})},
      {"swipe", util::debug_string(swipe::SwipeOptions{})},
      {"swipe.gesture", util::debug_string(swipe::GestureOptions{})},
      {"swipe.scroll", util::debug_string(swipe::ScrollOptions{})},
      {"decorations", util::debug_string(decorations::DecorationsOptions{})},
      {"decorations.active.border", util::debug_string(decorations::GeneralBorderOptions{})},
      {"decorations.inactive.dim", util::debug_string(decorations::GeneralDimOptions{})},
      {"decorations.menu", util::debug_string(decorations::MenubarOptions{})},
      {"decorations.menu.descriptor", util::debug_string(decorations::MenubarDescriptorOptions{})},
      {"decorations.menu.indicator", util::debug_string(decorations::MenubarIndicatorOptions{})},
      {"windows.r", util::debug_string(rule)},
  };
  std::size_t seen = 0;
  for (const auto& [prefix, debug] : records) {
    for (const std::string& name : field_names(debug)) {
      // Filled by the loader from bindings_passthrough; no key of the document.
      if (name == "parsed_passthrough") continue;
      ++seen;
      EXPECT_TRUE(covered(prefix + "." + name)) << prefix << "." << name;
    }
  }
  // If the diagnostic form changed so that field_names found nothing, the loops above would check
  // nothing and pass; this floor catches that.
  EXPECT_GT(seen, 90u);
  // This key stands at the root of the document, outside the records above, so it is checked by
  // itself.
  EXPECT_TRUE(covered("default_workspaces"));
}

// The backquoted names of a list of fields, leaving out what parentheses say of them; a cell the
// table reader already unquoted is one name, and "—" none.
std::set<std::string> named_fields(const std::string& text) {
  std::set<std::string> names;
  if (text == "—") return names;
  // trim_cell has already unquoted a cell that held a single name, so text without backquotes is
  // that name.
  if (text.find('`') == std::string::npos) return {text};
  int depth = 0;
  // From "`id`, `app` (see `title`)" the result is id and app.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      --depth;
    } else if (text[i] == '`') {
      const std::size_t end = text.find('`', i + 1);
      if (end == std::string::npos) break;
      if (depth == 0) names.insert(text.substr(i + 1, end - i - 1));
      // Continues from the closing backquote, so it isn't taken for an opening one. Parentheses
      // within a quoted name are passed over too and leave the depth alone.
      i = end;
    }
  }
  return names;
}

// The text of the manual from the paragraph starting with `start` to the next `end`.
std::string manual_span(const std::string& start, const std::string& end) {
  const std::string text = manual_text();
  const std::size_t from = text.find(start);
  EXPECT_NE(from, std::string::npos) << start;
  if (from == std::string::npos) return "";
  // The span includes the start text and excludes the end text. If the end isn't found, the
  // oversized length makes substr return the rest of the manual.
  return text.substr(from, text.find(end, from) - from);
}

// Calls `add` with a default value of each alternative of the variant V that has one.
template <class V, class Add, std::size_t... I>
void each_alternative(Add& add, std::index_sequence<I...>) {
  // The type travels in an empty tag, so nothing of type A is built before the check. Alternatives
  // without a default constructor are skipped at compile time and never reach the callback.
  const auto one = [&]<class A>(std::type_identity<A>) {
    if constexpr (std::is_default_constructible_v<A>) add(A{});
  };
  (one(std::type_identity<std::variant_alternative_t<I, V>>{}), ...);
}
template <class V, class Add>
void each_alternative(Add add) {
  each_alternative<V>(add, std::make_index_sequence<std::variant_size_v<V>>{});
}

// The keys of the table on top of the stack.
std::set<std::string> table_keys(lua_State* L) {
  std::set<std::string> keys;
  // A nil key starts the traversal, with the table just below it at index -2.
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    // Drops the value and leaves the key, which lua_next needs to find the following entry. When
    // no entry is left it pops the key and pushes nothing, so the stack ends as it began.
    lua_pop(L, 1);
    // The keys must be strings: lua_tostring would turn a numeric key into a string in place and
    // upset lua_next.
    keys.insert(lua_tostring(L, -1));
  }
  return keys;
}

// Every event a script can be handed, by name, with the keys of its table but `type`.
std::map<std::string, std::set<std::string>> script_event_fields(lua_State* L) {
  std::map<std::string, std::set<std::string>> fields;
  each_alternative<events::Event::Value>([&](auto alternative) {
    const events::Event event(std::move(alternative));
    const std::optional<lua::convert::LuaEvent> made = lua::convert::from_event(event);
    // Events with no script form are left out, so the manual isn't expected to list them.
    if (!made) return;
    lua::convert::push_event_table(L, *made);
    std::set<std::string> keys = table_keys(L);
    lua_pop(L, 1);
    // The type field is common to the event tables and isn't repeated in the manual's field
    // column.
    keys.erase("type");
    fields[std::string(made->name())] = std::move(keys);
  });
  return fields;
}

TEST(ManualTest, TheTablesAScriptIsHandedHaveTheFieldsTheManualNames) {
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  const std::map<std::string, std::set<std::string>> events = script_event_fields(L);
  std::set<std::string> listed;
  for (const ManualCells& row : manual_table("### Events: `drovik.on`")) {
    ASSERT_EQ(row.size(), 2u);
    // One row may name several events that share the same fields, and each is checked against the
    // same list.
    for (const std::string& name : named_fields(row[0])) {
      SCOPED_TRACE(name);
      listed.insert(name);
      const auto found = events.find(name);
      ASSERT_NE(found, events.end()) << "no event of that name";
      EXPECT_EQ(found->second, named_fields(row[1]));
    }
  }
  // Each listed name was found among the events, so equal sizes mean that none is missing from the
  // manual.
  EXPECT_EQ(listed.size(), events.size()) << "an event the manual does not list";

  // A window of the set, and what `set:display_of` gives.
  types::windowset_lua::push_window_table(L, types::windowset::WindowRec{});
  // The opening words contain a parenthesis, so names quoted before it closes are not counted as
  // fields.
  EXPECT_EQ(table_keys(L), named_fields(manual_span("A window (an item", "`set:display_of(id)`")));
  lua_pop(L, 1);
  types::windowset_lua::push_display_table(L, types::windowset::DisplaySet{});
  std::set<std::string> display_fields = named_fields(manual_span("`set:display_of(id)` gives", "\n\n"));
  // The span begins with the quoted call itself, which named_fields collects as if it were a
  // field.
  display_fields.erase("set:display_of(id)");
  EXPECT_EQ(table_keys(L), display_fields);
  lua_pop(L, 1);
  lua_close(L);
}

TEST(ManualTest, EveryLineASubscriptionPrintsHasTheFieldsTheManualNames) {
  std::map<std::string, std::set<std::string>> printed;
  each_alternative<types::state::StateEvent::Value>([&](auto alternative) {
    nlohmann::json value;
    to_json(value, types::state::StateEvent(std::move(alternative)));
    // Brings the event's kind into a member called "event" beside its fields, the form in which
    // the manual describes a line.
    const nlohmann::json line = types::json::flatten_tag(std::move(value), "event");
    std::set<std::string> keys;
    for (const auto& [key, member] : line.items())
      if (key != "event") keys.insert(key);
    // Filed under the kind that the line itself carries, so the manual's first column is held
    // against the printed spelling and not a C++ type name.
    printed[line["event"].get<std::string>()] = std::move(keys);
  });

  const std::vector<ManualCells> rows = manual_table("## Talking to the daemon");
  for (const ManualCells& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    SCOPED_TRACE(row[0]);
    const auto found = printed.find(row[0]);
    ASSERT_NE(found, printed.end()) << "no line of that kind";
    EXPECT_EQ(found->second, named_fields(row[1]));
  }
  // Each row was looked up successfully above, so with no row repeated, equal counts mean that
  // each collected kind is listed.
  EXPECT_EQ(rows.size(), printed.size()) << "a kind of line the manual does not list";
}

}  // namespace
}  // namespace drovik::config::manual_test
