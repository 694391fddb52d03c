// Runs a qqsim on an ephemeral loopback port for a test and drives its /sim/ control API.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qqsim_test {

// The account of qqsim's built-in demo world.
struct DemoAccount {
  static constexpr const char* kQq = "2735534596";
  static constexpr const char* kPassword = "novrel-demo";
};

class QqsimProcess {
 public:
  // Starts `qqsim_path --port 0 extra_args...` and waits (up to 10 s) for its
  // "qqsim listening on 127.0.0.1:PORT" line, and with "--onebot-port" among the arguments also
  // for its "qqsim onebot on 127.0.0.1:PORT" line. Throws std::runtime_error when they do not
  // come.
  explicit QqsimProcess(const std::string& qqsim_path, std::vector<std::string> extra_args = {});
  // Ends the child with SIGTERM (SIGKILL if it does not end within 5 s).
  ~QqsimProcess();
  QqsimProcess(const QqsimProcess&) = delete;
  QqsimProcess& operator=(const QqsimProcess&) = delete;

  // Sends SIGTERM and waits for the child; returns its raw wait status (0: exited with 0).
  // Called by the destructor when a test did not.
  int stop();
  // Ends the child at once with SIGKILL (a crash, a pulled cable) and starts qqsim again on the
  // same port with the same arguments, so with the world as loaded and nobody signed in.
  // Throws like the constructor when the new one does not report its port.
  void kill_and_restart();

  int port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
  // The OneBot face's forward WebSocket port (0 when it was not asked for).
  int onebot_port() const { return onebot_port_; }
  pid_t pid() const { return pid_; }

  // JSON over HTTP; throw std::runtime_error on a transport failure or a status other than 200.
  nlohmann::json get(const std::string& path);
  nlohmann::json post(const std::string& path, const nlohmann::json& body);

  // Raw HTTP to any path (protocol requests); no exception on error statuses.
  httplib::Result raw_get(const std::string& path_and_query);
  httplib::Result raw_post(const std::string& path_and_query, const std::string& body,
                           const std::string& content_type = "application/x-www-form-urlencoded");

  void inject(const nlohmann::json& events) { post("/sim/events", events); }
  nlohmann::json sent() { return get("/sim/sent"); }
  nlohmann::json state() { return get("/sim/state"); }
  nlohmann::json requests() { return get("/sim/requests"); }
  // Requests with a recorded violation.
  nlohmann::json violations();
  // The account of the loaded world: {"qq","uin","nick","password","signature"}.
  nlohmann::json account() { return get("/sim/world")["account"]; }
  std::string verify_code() { return get("/sim/verify-code")["code"].get<std::string>(); }
  void fault(const nlohmann::json& fault) { post("/sim/faults", fault); }
  void reset() { post("/sim/reset", nlohmann::json::object()); }

  // Polls `condition` every 5 ms until it holds or `deadline` passes; returns the last result.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

 private:
  httplib::Client& client();
  void launch(int port);

  std::string qqsim_path_;
  std::vector<std::string> extra_args_;
  pid_t pid_ = -1;
  int port_ = 0;
  int onebot_port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace qqsim_test
