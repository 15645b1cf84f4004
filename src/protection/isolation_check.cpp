#include "protection/isolation_check.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/config.h"
#include "foundation/url.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "protection/isolation.h"

namespace nimbrel {
namespace {

void printLine(std::ostream& stream, const std::string& text) {
  stream << text + "\n";
  stream.flush();
}

void releaseOrComplain(Config& config, std::ostream& err) {
  IsolateResult off = isolate(config, Isolation::Off);
  if (!off.status.ok())
    printLine(err,
              "COULD NOT RELEASE: " + off.status.message() + " - restart the machine or run: nimbrel-agent release");
}

// The safety net while the computer may be isolated: a one-shot timer and, when asked for,
// the stop signals. Either one releases the computer and ends the process. Every firewall
// change of the test happens under firewallLock(), so an emergency release never interleaves
// with an isolation in progress (which could otherwise finish after the release) and, once it
// holds the lock, nothing can isolate again before the process ends.
class EmergencyRelease {
 public:
  EmergencyRelease(const Config& config, int seconds, const Output& io, const IsolationCheckSettings& settings)
      : config_(config), io_(io) {
    if (settings.watchSignals) {
      signals_.emplace(signalStop_);
      signalTask_ = std::thread([this] {
        while (!signalStop_.waitFor(std::chrono::seconds(1))) {
        }
        if (!done_) releaseAndExit(130);
      });
    }
    timerTask_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(timerMutex_);
      if (!timerCond_.wait_for(lock, std::chrono::seconds(seconds), [this] { return timerStopped_; })) {
        lock.unlock();
        releaseAndExit(3);
      }
    });
  }

  ~EmergencyRelease() {
    stopTimer();
    done_ = true;
    signalStop_.requestStop();
    if (signalTask_.joinable()) signalTask_.join();
  }

  EmergencyRelease(const EmergencyRelease&) = delete;
  EmergencyRelease& operator=(const EmergencyRelease&) = delete;

  std::mutex& firewallLock() { return firewall_; }

  void stopTimer() {
    {
      std::lock_guard<std::mutex> lock(timerMutex_);
      timerStopped_ = true;
    }
    timerCond_.notify_all();
    if (timerTask_.joinable()) timerTask_.join();
  }

 private:
  [[noreturn]] void releaseAndExit(int code) {
    firewall_.lock();  // kept until the process ends
    releaseOrComplain(config_, io_.err);
    io_.out.flush();
    io_.err.flush();
    // _Exit: the main flow is still running, so static destructors must not run under it.
    std::_Exit(code);
  }

  Config config_;
  Output io_;
  std::mutex firewall_;    // first in the lock order (base/process_wide.h)
  std::mutex timerMutex_;  // a leaf
  std::condition_variable timerCond_;
  bool timerStopped_ = false;
  std::atomic<bool> done_{false};
  // A signal, or the end of the test, sets it; the Windows console handler waits for the
  // watch's end (or for the process's) before it lets Windows end the process.
  platform::StopToken signalStop_;
  std::optional<platform::StopSignalWatch> signals_;
  std::thread timerTask_;
  std::thread signalTask_;
};

}  // namespace

std::string serverProbeAddress(const std::string& server) {
  std::string host, port, scheme;
  auto url = parseUrl(server);
  if (url.ok()) {
    host = url.value.hostname;
    port = url.value.port;
    scheme = url.value.scheme;
  }
  if (port.empty()) port = scheme == "http" ? "80" : "443";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + port;
}

Status cmdIsolationCheck(const Output& io, int seconds) {
  return cmdIsolationCheck(io, seconds, IsolationCheckSettings{});
}

Status cmdIsolationCheck(const Output& io, int seconds, const IsolationCheckSettings& settings) {
  auto loaded = loadConfig();
  if (!loaded.ok()) return Error("not enrolled");
  Config config = loaded.value;
  if (config.isolated) return Error("this device is already isolated from the console; release it there first");

  const std::string server = serverProbeAddress(config.server);
  auto internetAnswers = [&] {
    for (const std::string& target : settings.internetProbes) {
      if (canReach(target, settings.connectLimit)) return true;
    }
    return false;
  };
  auto report = [&](bool pass, const std::string& what) {
    printLine(io.out, std::string(pass ? "PASS" : "FAIL") + "  " + what);
  };

  const bool internet = internetAnswers();
  if (!internet) {
    printLine(io.out, "NOTE  this machine has no direct internet access, so only the Nimbrel side can be checked");
  }

  EmergencyRelease emergency(config, seconds, io, settings);
  printLine(io.out,
            "Isolating for a few seconds (automatic release after " + std::to_string(seconds) + " s at the latest)...");

  {
    std::lock_guard<std::mutex> lock(emergency.firewallLock());
    IsolateResult on = isolate(config, Isolation::On);
    if (!on.status.ok()) {
      releaseOrComplain(config, io.err);
      return wrap("could not apply isolation", on.status.error());
    }
  }
  platform::clock().sleepFor(settings.settle);

  int failures = 0;
  if (internet) {
    bool leaked = internetAnswers();
    report(!leaked, "while isolated: the internet is unreachable");
    failures += leaked;
  }
  bool serverWhileIsolated = canReach(server, settings.connectLimit);
  report(serverWhileIsolated, "while isolated: the Nimbrel server is still reachable");
  failures += !serverWhileIsolated;

  {
    std::lock_guard<std::mutex> lock(emergency.firewallLock());
    releaseOrComplain(config, io.err);
  }
  emergency.stopTimer();
  platform::clock().sleepFor(settings.settle);

  if (internet) {
    bool back = internetAnswers();
    report(back, "after release: the internet is reachable again");
    failures += !back;
  }
  bool serverAfter = canReach(server, settings.connectLimit);
  report(serverAfter, "after release: the Nimbrel server is reachable");
  failures += !serverAfter;

  if (failures > 0) return Error("isolation test found problems");
  printLine(io.out, "Isolation works on this machine.");
  return ok();
}

}  // namespace nimbrel
