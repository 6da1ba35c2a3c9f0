// The client subcommands as the actions of a running daemon's client.

#include "main/client_actions.h"

#include <utility>

#include "client/client.h"

namespace drovik::main {

namespace ss = types::script_state;

namespace {

// "-" means no value, where the command allows it.
Result<std::optional<ss::ScriptValue>> optional_json(const std::string& text) {
  // Two layers of result: the Result says whether the text was accepted, the optional inside
  // whether there is a value. So "-" is a success that holds an empty optional, and callers test
  // the Result first, then pass the optional on as it is.
  if (text == "-") return std::optional<ss::ScriptValue>{};
  auto value = client::json_argument(text);
  if (!value) return fail(value.error());
  return std::optional<ss::ScriptValue>(std::move(*value));
}

}  // namespace

// Builds the request without contacting the daemon: each alternative of `cmd` picks its branch at
// compile time, and the last branch takes whatever is not Get, Set or Remove. Set and Remove write
// whatever the key holds now, the last branch only against an expected content.
Result<ss::ScriptStateRequest> StateCmd::request() const {
  return std::visit(
      [](const auto& c) -> Result<ss::ScriptStateRequest> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Get>) {
          return ss::ScriptStateRequest(ss::ScriptStateRequest::Get{c.key});
        } else if constexpr (std::is_same_v<T, Set>) {
          // Goes to json_argument directly, so "-" has no special meaning for a plain set.
          auto value = client::json_argument(c.value);
          if (!value) return fail(value.error());
          return ss::ScriptStateRequest(
              ss::ScriptStateRequest::Write{ss::ScriptStateWrite{c.key, std::move(*value), ss::Expected::Anything{}}});
        } else if constexpr (std::is_same_v<T, Remove>) {
          // Removal has no request kind of its own: it is a write whose value is nullopt.
          return ss::ScriptStateRequest(
              ss::ScriptStateRequest::Write{ss::ScriptStateWrite{c.key, std::nullopt, ss::Expected::Anything{}}});
        } else {
          // Expected "-" with value "5" gives Exactly{nullopt} and 5; expected "5" with value "-"
          // gives Exactly{5} and nullopt, the same value that Remove sends.
          auto expected = optional_json(c.expected);
          if (!expected) return fail(expected.error());
          auto value = optional_json(c.value);
          if (!value) return fail(value.error());
          return ss::ScriptStateRequest(ss::ScriptStateRequest::Write{
              ss::ScriptStateWrite{c.key, std::move(*value), ss::Expected::Exactly{std::move(*expected)}}});
        }
      },
      cmd);
}

Result<void> run_client(const SubCmd& command) {
  using Action = client::ClientAction;
  return std::visit(
      [](const auto& sub) -> Result<void> {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, Showmenu>) {
          return client::run(Action{Action::SendCommand{{"showmenu"}}});
        } else if constexpr (std::is_same_v<T, SendCmd>) {
          return client::run(Action{Action::SendCommand{sub.cmd}});
        } else if constexpr (std::is_same_v<T, Query>) {
          // The cast carries over the number, not the name, so both enums must keep their
          // enumerators at equal values.
          return client::run(Action{Action::Query{static_cast<types::state::StateQueryKind>(sub.cmd.kind)}});
        } else if constexpr (std::is_same_v<T, Subscribe>) {
          return client::run(Action{Action::Subscribe{}});
        } else if constexpr (std::is_same_v<T, State>) {
          auto request = sub.cmd.request();
          if (!request) return fail(request.error());
          return client::run(Action{Action::ScriptState{std::move(*request)}});
        } else {
          // dispatch hands over each subcommand it has no branch for, so a new one that is handled
          // in neither place still compiles and ends here at run time.
          return fail(Error::generic("not a client command"));
        }
      },
      command);
}

}  // namespace drovik::main
