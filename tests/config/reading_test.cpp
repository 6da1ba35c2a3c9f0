// The reading engine behind a source other than TOML: values that stand for no value, keys
// given twice, entries in the source's own order, and the path of keys a failure carries when
// the source knows no positions.

#include "config/reading.h"

#include <memory>
#include <variant>

#include <gtest/gtest.h>

#include "config/document.h"
#include "config/toml_document.h"

namespace drovik::config::reading_test {
namespace {

// A small in-memory source: tables keep their entries in the order given, repeats included.
struct Tree;
using Entries = std::vector<std::pair<std::string, Tree>>;
// First in the variant below, so a default-constructed Tree{} stands for no value.
struct Unset {};
struct Tree {
  // The order of the alternatives must match the kinds array in TreeValue::kind(), which is looked
  // up by index. Nesting goes through vectors because a Tree cannot contain another Tree directly.
  std::variant<Unset, bool, std::int64_t, double, std::string, Entries, std::vector<Tree>> value;
};

Tree table(Entries entries) { return Tree{std::move(entries)}; }

// Presents a Tree to the reading engine without copying it. The tree must outlive the wrapper, and
// the wrappers made for children last only for the visitor call they are passed to.
class TreeValue final : public SourceValue {
 public:
  explicit TreeValue(const Tree& tree) : tree_(tree) {}

  Kind kind() const override {
    constexpr Kind kinds[] = {Kind::Unset, Kind::Boolean, Kind::Integer, Kind::Float,
                              Kind::String, Kind::Table, Kind::Array};
    // An std::int64_t sits at index 2, for instance, which selects Kind::Integer.
    return kinds[tree_.value.index()];
  }
  // std::get throws std::bad_variant_access on another alternative, so this and the next three
  // accessors may be called only after kind() has named the matching type.
  bool boolean() const override { return std::get<bool>(tree_.value); }
  std::int64_t integer() const override { return std::get<std::int64_t>(tree_.value); }
  double floating() const override { return std::get<double>(tree_.value); }
  std::string_view text() const override { return std::get<std::string>(tree_.value); }
  std::string found() const override { return kind() == Kind::Integer ? fmt::format("integer `{}`", integer()) : "other"; }
  // Carries a message but no position or keys, so the path in the expected reports has to be added
  // outside this class.
  ReadError error(std::string message) const override { return ReadError{std::move(message), std::nullopt, {}}; }

  // Repeated keys are passed on as they come, leaving it to the visitor to reject them. The first
  // failed visit ends the walk and becomes the result.
  ReadResult<void> entries(std::string_view, EntryVisitor visit) const override {
    for (const auto& [key, child] : std::get<Entries>(tree_.value))
      if (auto visited = visit(key, TreeValue(child)); !visited) return visited;
    return {};
  }
  ReadResult<void> elements(std::string_view expected, ElementVisitor visit) const override {
    const auto* list = std::get_if<std::vector<Tree>>(&tree_.value);
    // Unlike entries(), this checks the type itself and reports a mismatch as an error instead of
    // throwing.
    if (list == nullptr) return std::unexpected(invalid_container(expected));
    for (std::size_t i = 0; i < list->size(); ++i)
      if (auto visited = visit(i, TreeValue((*list)[i])); !visited) return visited;
    return {};
  }
  // Refuses every value, which is what the integer given for missing_windows runs into below.
  ReadResult<std::size_t> word_from_other(WordList) const override { return std::unexpected(error("bad enum value")); }

 private:
  const Tree& tree_;
};

ReadResult<InnerConfig> read(const Tree& root) { return deserialize_inner_config(TreeValue(root)); }

TEST(ReadingEngine, AValueThatStandsForNoValueLeavesOptionalFieldsAbsent) {
  // Puts the unset value at several depths: on single fields, on the scroll table and on the whole
  // decorations table.
  const Tree root = table({
      {"options", table({{"border_radius", Tree{}}, {"mouse_resize_modifier", Tree{}}, {"sliver_width", Tree{}}})},
      {"swipe", table({{"gesture", table({{"page_distance_cm", Tree{}}, {"direction", Tree{}}})}, {"scroll", Tree{}}})},
      {"decorations", Tree{}},
  });
  const auto document = read(root);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  EXPECT_EQ(document->options.border_radius, std::nullopt);
  EXPECT_EQ(document->options.mouse_resize_modifier, std::nullopt);
  EXPECT_EQ(document->options.sliver_width, std::nullopt);
  // A table that is present but holds only unset keys still yields an object, equal to a default
  // one, whereas an unset table yields none.
  EXPECT_EQ(document->swipe->gesture, swipe::GestureOptions{});
  EXPECT_EQ(document->swipe->scroll, std::nullopt);
  EXPECT_EQ(document->decorations, std::nullopt);
}

TEST(ReadingEngine, FailuresFollowTheSourceOrderAndNameTheirPath) {
  // Builds a table with a single key, so nested calls read like a dotted path: windows, editor,
  // floating.
  const auto one = [](std::string key, Tree value) { return table({{std::move(key), std::move(value)}}); };
  const struct {
    Tree root;
    const char* report;
  } cases[] = {
      // Entries are read in the order the source gives them, not sorted.
      {one("decorations", table({{"inactive", Tree{std::int64_t{1}}}, {"active", Tree{std::int64_t{2}}}})),
       "invalid type: integer `1`, expected struct GeneralDecorationsOptions\nin `decorations.inactive`"},
      {one("decorations", one("active", one("border", table({{"enabled", Tree{true}}, {"enabled", Tree{false}}})))),
       "duplicate field `enabled`\nin `decorations.active.border`"},
      {one("windows", one("editor", one("floating", Tree{true}))), "missing field `title`\nin `windows.editor`"},
      {one("restore", one("missing_windows", Tree{std::int64_t{0}})), "bad enum value\nin `restore.missing_windows`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const auto document = read(c.root);
    ASSERT_FALSE(document.has_value());
    // These errors have no position, so the report is given empty source text and consists of the
    // message and the path alone.
    EXPECT_EQ(toml_error_report("", document.error()), c.report);
  }
}

}  // namespace
}  // namespace drovik::config::reading_test
