#include "protection/protection_state.h"

#include <deque>

namespace nimbrel {
namespace {

constexpr size_t kScanQueueCapacity = 4;

std::mutex lock;
ProtectPolicy policy;
ProtectState state;

std::mutex queueLock;
std::deque<std::string> scanQueue;

}  // namespace

std::mutex& protectionLock() { return lock; }
ProtectPolicy& currentPolicy() { return policy; }
ProtectState& currentProtectState() { return state; }

void setProtectPolicy(const Config&, const ProtectPolicy& next) {
  std::lock_guard<std::mutex> guard(lock);
  policy = next;
}

ProtectPolicy protectPolicyFromJson(const Json* object) {
  ProtectPolicy p;
  if (!object || !object->is_object()) return p;
  JsonFields f(*object);
  f.integer("on", p.on).text("hashes", p.hashes).text("daily", p.daily).boolean("start_scan", p.startScan).integer(
      "full_day", p.fullDay);
  if (const Json* days = f.member("days"); days && days->is_array()) {
    for (const auto& d : *days) {
      if (d.is_number_integer()) p.days.push_back(d.get<int64_t>());
    }
  }
  return p;
}

bool requestScan(const std::string& kind) {
  std::lock_guard<std::mutex> guard(queueLock);
  if (scanQueue.size() >= kScanQueueCapacity) return false;
  scanQueue.push_back(kind);
  return true;
}

std::string takeScanRequest() {
  std::lock_guard<std::mutex> guard(queueLock);
  if (scanQueue.empty()) return {};
  std::string kind = scanQueue.front();
  scanQueue.pop_front();
  return kind;
}

}  // namespace nimbrel
