#pragma once
// The lab console as a test fixture: started on a free loopback port, stopped with SIGTERM.
#include <string>

#include "foundation/json.h"
#include "support/test_env.h"

namespace nimbrel::e2e {

class LabConsole {
 public:
  LabConsole();
  ~LabConsole();
  LabConsole(const LabConsole&) = delete;
  LabConsole& operator=(const LabConsole&) = delete;

  /// "http://127.0.0.1:PORT"
  const std::string& url() const { return url_; }
  /// Calls the admin interface; fails the test on a transport error. `status` gets the HTTP status.
  Json admin(const std::string& method, const std::string& path, const Json& body = Json(), int* status = nullptr);
  /// A fresh enrolment code for the company.
  std::string newCode(const std::string& company = "Acme Ltd");
  Json device(const std::string& id) { return admin("GET", "/admin/devices/" + id); }
  /// Queues a command; returns its id.
  std::string queue(const std::string& deviceId, const Json& command);

 private:
  testing::TempDir dir_;
  int pid_ = -1;
  std::string url_;
};

}  // namespace nimbrel::e2e
