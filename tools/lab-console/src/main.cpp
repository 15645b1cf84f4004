// lab-console: a loopback stand-in for the management server, for tests
// and trials of the agent. See README.md beside this folder's CMakeLists.txt.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "admin_api.h"
#include "agent_api.h"
#include "cli.h"
#include "console_state.h"
#include "http_util.h"
#include "protection_api.h"
#include "removal_api.h"
#include "tray_api.h"
#include "update_api.h"

namespace {

const char kUsage[] =
    "usage: lab-console [--port N] [--port-file PATH] [--state-file PATH] [--key-seed B64] [--threads N]\n"
    "       lab-console admin [--url URL] VERB ARGS...   (lab-console admin for the verbs)\n";

struct Options {
  int port = 0;
  int threads = 64;
  std::string port_file, state_file, key_seed;
};

bool parse_options(const std::vector<std::string>& args, Options& o) {
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || port < 0 || port > 65535) return false;
      o.port = static_cast<int>(port);
    } else if (name == "--threads") {
      char* end = nullptr;
      const long threads = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || threads < 1 || threads > 1024) return false;
      o.threads = static_cast<int>(threads);
    } else if (name == "--port-file") o.port_file = value;
    else if (name == "--state-file") o.state_file = value;
    else if (name == "--key-seed") o.key_seed = value;
    else return false;
  }
  return true;
}

bool write_port_file(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

/// The library listens with a backlog of 5, which a fleet of agents starting together
/// overflows (their connections then wait for SYN retries, a second and more). Listening
/// again on the bound socket only raises the backlog.
void widen_backlog(socket_t sock) {
  if (sock >= 0) listen(sock, SOMAXCONN);
}

void configure(httplib::Server& server, int threads, socket_t* listening = nullptr) {
  // Every kept-alive connection and every slow-answer fault holds a worker, so keep plenty:
  // a fleet of agents keeps dozens of connections open at once.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // The library's default also sets SO_REUSEPORT, which would let a second
  // console share a fixed --port silently; address reuse alone is enough.
  server.set_socket_options([listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (listening) *listening = sock;
  });
  // An idle kept-alive connection holds its worker (and so a stop) this long.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(60, 0);
  server.set_write_timeout(60, 0);
  server.set_payload_max_length(32u << 20);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // The path only: the Authorization header and the query never reach the log.
    std::fprintf(stderr, "lab-console: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && !res.has_header("Content-Type"))
      lab::send_error(res, res.status, res.status == 404 ? "not found" : "request failed");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    lab::send_error(res, 500, "lab console error");
  });
}

int serve(const Options& o) {
  lab::Console console;
  console.server_key = lab::new_keypair();
  if (!o.key_seed.empty()) {
    std::string seed;
    if (!lab::b64decode(o.key_seed, seed) || seed.size() != 32) {
      std::cerr << "lab-console: --key-seed must be 32 bytes in URL-safe base64 without padding\n";
      return 2;
    }
    console.server_key = lab::keypair_from_seed(seed);
  }
  console.state_file = o.state_file;
  std::string error;
  if (!console.state_file.empty() && !console.load(error, !o.key_seed.empty())) {
    std::cerr << "lab-console: " << error << "\n";
    return 1;
  }

  // Signals go to one waiting thread only, which stops the server from outside
  // any signal handler; the server's workers inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // A client that hangs up in the middle of an answer must not end the console.
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  socket_t listening = -1;
  configure(server, o.threads, &listening);
  lab::install_update_routes(server, console);
  lab::install_agent_routes(server, console);
  lab::install_admin_routes(server, console);
  lab::install_removal_routes(server, console);
  lab::install_protection_routes(server, console);
  lab::install_tray_routes(server, console);
  httplib::Server witness;
  configure(witness, 32);
  lab::install_witness_routes(witness, console);

  const std::string host = "127.0.0.1";
  int port = o.port;
  if (port == 0) port = server.bind_to_any_port(host);
  else if (!server.bind_to_port(host, port)) port = -1;
  if (port <= 0) {
    std::cerr << "lab-console: cannot listen on " << host << ":" << o.port << "\n";
    return 1;
  }
  widen_backlog(listening);
  const int witness_port = witness.bind_to_any_port(host);
  if (witness_port <= 0) {
    std::cerr << "lab-console: cannot listen on " << host << " for the witness\n";
    return 1;
  }
  console.witness_url = "http://" + host + ":" + std::to_string(witness_port);
  if (!o.port_file.empty() && !write_port_file(o.port_file, port)) {
    std::cerr << "lab-console: cannot write " << o.port_file << "\n";
    return 1;
  }
  std::printf("lab-console listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);

  // Bound above, so connections queue until this serves them.
  std::thread witness_thread([&] { witness.listen_after_bind(); });
  // stop() before the loop runs would be lost and the join below would wait for ever.
  for (int i = 0; i < 2000 && !witness.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    console.request_stop();
    server.stop();
    witness.stop();
  });
  const bool ok = server.listen_after_bind();
  pthread_kill(waiter.native_handle(), SIGTERM);  // harmless when it already woke
  waiter.join();
  witness.stop();
  witness_thread.join();
  {
    std::lock_guard<std::mutex> lock(console.mu);
    console.save();
  }
  std::fprintf(stderr, "lab-console: stopped\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!lab::crypto_init()) {
    std::cerr << "lab-console: libsodium failed to start\n";
    return 1;
  }
  if (!args.empty() && args[0] == "admin")
    return lab::run_admin_cli(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty()) {
    const int status = lab::run_helper(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    if (status >= 0) return status;
  }
  Options o;
  if (!parse_options(args, o)) {
    std::cerr << kUsage;
    return 2;
  }
  return serve(o);
}
