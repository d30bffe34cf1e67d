#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileHandle.h"
#include "platform/HttpClient.h"
#include "platform/Scheduler.h"
#include "server/StaleServer.h"

// What the menu shows of the server.
struct ServerStatus {
  bool running = false;  // a server of ours was launched and has not been seen to exit
  bool liveUp = false;   // the last status answer said Live is connected
  int64_t phones = 0;    // and how many phones are
  bool operator==(const ServerStatus&) const = default;
};

// Where the server lives and how it is launched and stopped.
struct ServerLaunch {
  std::string resources;             // the bundle's resource folder, holding the runtime and the script
  platform::Environment environment;  // handed on to the server, with the contract's variables added
  uint16_t port = 0;
  // How long a server gets to exit after SIGTERM before it is killed.
  std::chrono::milliseconds stopGrace{3000};
};

// Runs the local server: launches it on a leash, restarts it after an early
// death, asks it for its status every 3 seconds, stops it. Lives on the main
// thread; the only part that another thread may hold is the stale-server
// clearing it hands out, which reads nothing else of it.
class ServerSupervisor {
 public:
  ServerSupervisor(platform::Scheduler& scheduler, platform::HttpClient& http, ServerLaunch launch);
  ~ServerSupervisor();
  ServerSupervisor(const ServerSupervisor&) = delete;
  ServerSupervisor& operator=(const ServerSupervisor&) = delete;

  // Called after every change of status, and after every start attempt.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // Launches the server unless one runs; the first call also starts polling.
  void start();
  // Stops a running server: SIGTERM, then SIGKILL after the grace. Blocks
  // until it has exited, so the port is free when this returns.
  void stop();
  // The user's switch: renews the automatic restarts.
  void toggle();
  // Asks a server left on the port by someone else to quit; blocks up to
  // about 5 seconds.
  void clearStale();
  // The same, as a job for another thread: it holds the port and whether a
  // server of ours runs, and nothing else of the supervisor.
  StaleServerClearing clearing() const { return StaleServerClearing(launch_.port, held_); }
  // Sends one status request now, when a server runs.
  void poll();

  ServerStatus status() const;
  uint16_t port() const { return launch_.port; }
  // The running server's process id, -1 when none runs.
  int pid() const;

 private:
  void startPolling();
  void onExit(const std::shared_ptr<platform::ChildProcess>& task);
  // Lets go of the server and its leash and forgets what it said.
  void release();
  void changed() const;

  platform::Scheduler& scheduler_;
  platform::HttpClient& http_;
  const ServerLaunch launch_;
  std::function<void()> changed_;

  std::shared_ptr<platform::ChildProcess> server_;
  // The write end of the server's standard input: the server reads end of
  // file once the app is gone, however it ended.
  platform::FileHandle leash_;
  platform::Clock::time_point startedAt_{};
  // Automatic restarts since the user last toggled the remote.
  int64_t retries_ = 0;
  bool liveUp_ = false;
  int64_t phones_ = 0;
  std::unique_ptr<platform::Timer> poll_;
  // Whether `server_` is set, for the clearing that runs on another thread.
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  // Held only by the supervisor: an exit handler that runs after it is gone
  // (the process can outlive it, in tests) finds the token expired.
  std::shared_ptr<char> handlerToken_ = std::make_shared<char>();
};
