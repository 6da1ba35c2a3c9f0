#include "lua_runtime/call.h"

#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "lua_runtime/value.h"

namespace drovik::lua::runtime {
namespace {

constexpr const char* kOutOfMemory = "memory error: not enough memory";

// The text of the error value on top of the stack. Only a string is read as it is: converting a
// number in place could allocate, and so raise again.
std::string error_text(lua_State* L) {
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: {
      const LuaString text = string_at(L, -1);
      return std::string(text.bytes);
    }
    case LUA_TNUMBER: return fmt::format("{:.14g}", lua_tonumber(L, -1));
    default: return fmt::format("(error object is a {} value)", type_name(type_of(L, -1)));
  }
}

// The error that a Lua call ending with `status` left on top of the stack, which it pops.
LuaError take_error(lua_State* L, int status) {
  std::string text = error_text(L);
  lua_pop(L, 1);
  switch (status) {
    case LUA_ERRSYNTAX: return LuaError::syntax(std::move(text));
    case LUA_ERRMEM: return LuaError::memory(std::move(text));
    default: return LuaError::runtime(std::move(text));
  }
}

struct Job {
  void (*invoke)(void*, lua_State*);
  void* body;
  std::exception_ptr exception;
};

// The C function that protect() calls: its last argument is the job.
int run_job(lua_State* L) {
  auto* job = static_cast<Job*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  try {
    job->invoke(job->body, L);
  } catch (...) {
    // A Lua error in flight is no C++ exception: let it go on to the protected call.
    if (!std::current_exception()) throw;
    job->exception = std::current_exception();
  }
  return 0;
}

// run_job is made into a Lua function once per state and kept in the registry, so that protect()
// itself allocates nothing outside the protection.
const char kRunJobKey = 0;

int install_run_job(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kRunJobKey));
  lua_pushcfunction(L, run_job);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

void fetch_run_job(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kRunJobKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

LuaResult<void> push_run_job(lua_State* L) {
  fetch_run_job(L);
  if (!lua_isnil(L, -1)) return {};
  lua_pop(L, 1);
  if (const int status = lua_cpcall(L, install_run_job, nullptr); status != 0)
    return std::unexpected(take_error(L, status));
  fetch_run_job(L);
  return {};
}

struct KeptError {
  // A text that needs no allocation, or none.
  const char* fixed = nullptr;
  std::string text;
};

KeptError& kept() {
  thread_local KeptError error;
  return error;
}

}  // namespace

LuaResult<void> load(lua_State* L, std::string_view chunk, const std::string& name) {
  const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), name.c_str());
  if (status != 0) return std::unexpected(take_error(L, status));
  return {};
}

LuaResult<void> call(lua_State* L, int nargs, int nresults) {
  const int status = lua_pcall(L, nargs, nresults, 0);
  if (status != 0) return std::unexpected(take_error(L, status));
  return {};
}

bool call_keeping_error(lua_State* L, int nargs, int nresults) {
  return lua_pcall(L, nargs, nresults, 0) == 0;
}

namespace detail {

LuaResult<void> protect(lua_State* L, int nargs, void (*invoke)(void*, lua_State*), void* body) {
  Job job{invoke, body, nullptr};
  if (auto pushed = push_run_job(L); !pushed) {
    lua_pop(L, nargs);
    return pushed;
  }
  lua_insert(L, -(nargs + 1));
  lua_pushlightuserdata(L, &job);
  const auto called = call(L, nargs + 1, 0);
  if (job.exception) std::rethrow_exception(job.exception);
  return called;
}

void keep_error(const LuaError& error) {
  KeptError& k = kept();
  k.fixed = nullptr;
  k.text = error.display();
}

void keep_current_exception() {
  const std::exception_ptr current = std::current_exception();
  // A Lua error raised inside the body: it is on its way to Lua's own handler.
  if (!current) throw;
  KeptError& k = kept();
  k.fixed = nullptr;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    k.fixed = kOutOfMemory;
  } catch (const std::exception& e) {
    try {
      k.text = LuaError::runtime(e.what()).display();
    } catch (...) {
      k.fixed = kOutOfMemory;
    }
  } catch (...) {
    k.fixed = "runtime error: unknown C++ exception";
  }
}

int raise_kept_error(lua_State* L) {
  const KeptError& k = kept();
  if (k.fixed != nullptr)
    lua_pushstring(L, k.fixed);
  else
    lua_pushlstring(L, k.text.data(), k.text.size());
  return lua_error(L);
}

}  // namespace detail
}  // namespace drovik::lua::runtime
