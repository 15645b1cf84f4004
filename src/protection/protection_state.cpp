/*
 * Passes policy, state and scan requests between threads by copying them under one lock. Scan
 * requests go through a bounded first-in, first-out queue with a bell, while fingerprint downloads
 * use a flag and a starter function under a second lock.
 */
#include "protection/protection_state.h"

#include <deque>
#include <utility>

#include "platform/clock.h"

namespace nimbrel {

ProtectionState::Snapshot ProtectionState::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {shared_.policy, shared_.state, shared_.fingerprints.size(), shared_.digest};
}

ProtectPolicy ProtectionState::policy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shared_.policy;
}

void ProtectionState::setPolicy(const ProtectPolicy& policy) {
  std::lock_guard<std::mutex> guard(lock_);
  shared_.policy = policy;
}

void ProtectionState::clearPolicy() { setPolicy(ProtectPolicy{}); }

void ProtectionState::setState(const ProtectState& state) {
  std::lock_guard<std::mutex> guard(lock_);
  shared_.state = state;
}

// Equal kinds are not merged, so each takes a place: with four waiting, a fifth is refused and the
// bell stays silent.
bool ProtectionState::requestScan(const std::string& kind) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (scanQueue_.size() >= kScanQueueCapacity) return false;
    scanQueue_.push_back(kind);
  }
  scanBell_.ring();  // after the protection lock, which is a leaf
  return true;
}

std::string ProtectionState::takeScanRequest() {
  std::lock_guard<std::mutex> guard(lock_);
  if (scanQueue_.empty()) return {};
  std::string kind = std::move(scanQueue_.front());
  scanQueue_.pop_front();
  return kind;
}

// The exchange succeeds only while the value is still kNever, so later or racing calls keep the
// first time and get false.
bool ProtectionState::firstDelivery() {
  int64_t never = kNever;
  return deliveredAt_.compare_exchange_strong(never, platform::clock().monotonicNanos());
}

void ProtectionState::askForFetch() {
  // Set before the starter is looked up, so without one the request stays for takeFetchRequest.
  // The starter runs under starterLock_ and must not call back into this function or
  // setFetchStarter.
  fetchWanted_.store(true);
  std::lock_guard<std::mutex> held(starterLock_);
  if (fetchStarter_) fetchStarter_();
}

void ProtectionState::setFetchStarter(std::function<void()> start) {
  std::lock_guard<std::mutex> held(starterLock_);
  fetchStarter_ = std::move(start);
}

ProtectionState& protection() {
  static ProtectionState shared;
  return shared;
}

}  // namespace nimbrel
