#pragma once
// Requests that commands leave for the heartbeat, which acts on them after all commands ran.
namespace nimbrel {

struct RequestFlags {
  bool update = false;
  bool restart = false;
  bool uninstall = false;

  /// Adds the requests of `other`; a request once made stays until the heartbeat acts on it.
  void add(const RequestFlags& other) {
    update = update || other.update;
    restart = restart || other.restart;
    uninstall = uninstall || other.uninstall;
  }
};

}  // namespace nimbrel
