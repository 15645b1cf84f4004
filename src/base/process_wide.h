#pragma once
// What the agent keeps per process rather than per object, and the order of its locks. Nothing
// here is code; the header exists so that both are written in one place, next to the code.
//
// Process-wide state
// ------------------
// The settings a test may change (the clock, the environment, the seams' hooks and time
// limits, the chosen state-file path, ...) are the table in tests/support/process_state.cpp;
// every test is checked against it, and a new seam adds its line there. Process-wide by nature,
// each with its reason beside it: the protection data (protection()), the signal plumbing, the
// log sink, the shared-file write lock, protect-state.json's write lock, the status icon's
// deployment record, the waiting restart prompts' lock, the WinHTTP sessions, library start-up
// (once_flags), the signing key (expanded from the device key's seed once, in libsodium's
// guarded memory, rather than at every signature).
//
// Lock order
// ----------
// A lock may be taken only while holding locks of earlier levels, never one of its own level or
// a later one:
//   1. Locks held across long work, never two at once (each belongs to one task or command):
//      the isolation check's firewall lock (protection/isolation_check.cpp: held across the
//      server name's lookup and netsh, and kept until the process ends by an emergency
//      release), the status icon deployment's lock (presence/tray_deployment.cpp: held across
//      the download and schtasks), the scan lock of Advanced Protection
//      (protection/defender.cpp: held across a scan, its findings and the report after it).
//   2. The report lock of Advanced Protection (protection/protection_report.cpp: held across
//      the report's exchange with the server; taken under the scan lock).
//   3. The waiting restart prompts' store lock (presence/waiting_prompts.cpp: held across the
//      file's load and save, which may log and ask for the state folder).
//   4. The Windows signal plumbing's target lock (platform/signals_windows.cpp: sets a stop
//      token under it).
//   5. The shared-file write lock (foundation/shared_file.cpp: held across the write, which may
//      log, and icacls).
//   6. A doorbell's lock (platform::Doorbell: wakes its waiter's stop token under it); the
//      fingerprint downloads' starter lock (ProtectionState: asks the downloads' on-demand task
//      under it).
//   7. Leaves, never held while another lock is taken: the protection lock (ProtectionState),
//      a stop token's lock (its stop callbacks run under it and take none), an on-demand
//      task's lock (foundation/on_demand_task.h: starts the task's thread under it), the log
//      lock, the config-path lock, protect-state.json's write lock, the event log writer's
//      lock, the user notice lock, the update's program-path lock, the isolation check's timer
//      lock, the WinHTTP session table's lock, the signing key's lock, and the locks a single
//      run keeps to itself inside the platform (a child's output drain, an elevation prompt's
//      answer, a WinHTTP exchange's wait).
// Only the locks of level 1 and 2 are held across a network call. No leaf is held across
// logLine(), requestStop() or a notification.
