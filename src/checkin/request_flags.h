#pragma once
// Requests that commands leave for the heartbeat, which acts on them after all commands ran.
namespace nimbrel {

struct RequestFlags {
  bool update = false;
  bool restart = false;
  bool uninstall = false;
};

}  // namespace nimbrel
