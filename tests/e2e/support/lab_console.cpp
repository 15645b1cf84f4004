/*
 * Runs the lab console as a child process and talks to its admin interface over HTTP. The
 * constructor passes it a port file, waits for the port to appear there and builds the base
 * address from it; admin() sends each request to that address, and the helpers for codes and
 * commands go through it.
 */
#include "support/lab_console.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/files.h"

extern char** environ;

namespace nimbrel::e2e {

LabConsole::LabConsole() {
  const std::string portFile = dir_.file("port");
  std::string bin = NIMBREL_LAB_CONSOLE_BIN;
  std::string portArg = "--port-file";
  std::string logFile = dir_.file("console.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {bin.data(), portArg.data(), const_cast<char*>(portFile.c_str()), nullptr};
  int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start the lab console";
    // Keeps the destructor from signalling a process that was never started.
    pid_ = -1;
    return;
  }
  // 200 tries, 25 ms apart, give the console about five seconds.
  for (int i = 0; i < 200; ++i) {
    auto port = platform::readFile(portFile);
    // The closing line feed shows that the number is complete: "4312\n" is taken as 4312, while a
    // half-written "43" is read again.
    if (port.ok() && !port.value.empty() && port.value.back() == '\n') {
      port.value.pop_back();
      url_ = "http://127.0.0.1:" + port.value;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "the lab console did not start";
}

LabConsole::~LabConsole() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

Json LabConsole::admin(const std::string& method, const std::string& path, const Json& body, int* status) {
  httplib::Client client(url_);
  client.set_read_timeout(30, 0);
  httplib::Result r = method == "GET" ? client.Get(path.c_str())
                      : method == "DELETE"
                          ? client.Delete(path.c_str())
                          : client.Post(path.c_str(), body.is_null() ? "{}" : dumpCompact(body), "application/json");
  // Only a missing response fails the test; an HTTP error status is passed back to the caller.
  if (!r) {
    ADD_FAILURE() << "admin call failed: " << method << " " << path;
    return Json();
  }
  if (status) *status = r->status;
  auto parsed = parseJson(r->body);
  // A body that is not JSON comes back as a JSON string.
  return parsed.ok() ? parsed.value : Json(r->body);
}

std::string LabConsole::newCode(const std::string& company) {
  Json body = {{"company", company}};
  return admin("POST", "/admin/codes", body).value("code", "");
}

std::string LabConsole::queue(const std::string& deviceId, const Json& command) {
  return admin("POST", "/admin/devices/" + deviceId + "/commands", command).value("id", "");
}

}  // namespace nimbrel::e2e
