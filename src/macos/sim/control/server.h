#pragma once
// Serves the control path on a Unix stream socket, on a thread of its own, for as long as the
// server lives. Connections are served one after the other; each may send any number of
// request lines.

#include <filesystem>
#include <memory>

#include "errors/errors.h"

namespace drovik::macos::sim {
class Desktop;
}

namespace drovik::macos::sim::control {

class Server {
 public:
  // Listens at `path` (mode 0600) for requests on the process's current desktop. A socket file
  // nobody listens on any more is replaced; one somebody listens on, or a file that is not a
  // socket, is an error.
  static Result<std::unique_ptr<Server>> start(const std::filesystem::path& path);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops serving and removes the socket file. Called by the destructor.
  void stop();

 private:
  struct State;
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace drovik::macos::sim::control
