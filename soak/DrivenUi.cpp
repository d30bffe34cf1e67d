/*
 * Wraps a real Ui and lets text commands from a pipe stand in for the user. A repeating timer
 * drains the pipe, cuts the input into lines and applies each to the menu, noting the outcome in a
 * log. The status item handed out forwards to the real one and also records the menu it is given,
 * which is how commands reach it; until then they are answered with "no menu yet".
 */
#include "soak/DrivenUi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

class DrivenStatusItem final : public platform::StatusItem {
 public:
  DrivenStatusItem(std::unique_ptr<platform::StatusItem> real, std::shared_ptr<platform::Menu>& menu)
      : real_(std::move(real)), menu_(menu) {}
  void setImage(const platform::Image& image) override { real_->setImage(image); }
  void setAppearsDisabled(bool dimmed) override { real_->setAppearsDisabled(dimmed); }
  void setMenu(std::shared_ptr<platform::Menu> menu) override {
    // Copied before the move below, which would leave nothing to record.
    menu_ = menu;
    real_->setMenu(std::move(menu));
  }

 private:
  std::unique_ptr<platform::StatusItem> real_;
  // Refers to the slot inside DrivenUi, so the item must not outlive the UI that made it.
  std::shared_ptr<platform::Menu>& menu_;
};

class DrivenUi final : public platform::Ui {
 public:
  DrivenUi(std::unique_ptr<platform::Ui> real, platform::Scheduler& scheduler, const std::string& commandPipe,
           const std::string& logPath)
      : real_(std::move(real)) {
    // Read and write: the pipe never reads as ended while the soak reopens it.
    commands_ = ::open(commandPipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Appends, so the notes of an earlier run survive a restart of the app.
    log_ = std::fopen(logPath.c_str(), "ae");
    timer_ = scheduler.every(platform::Duration(100), [this] { readCommands(); });
  }
  ~DrivenUi() override {
    if (commands_ >= 0) ::close(commands_);
    if (log_) std::fclose(log_);
  }

  std::unique_ptr<platform::StatusItem> makeStatusItem() override {
    return std::make_unique<DrivenStatusItem>(real_->makeStatusItem(), menu_);
  }
  void activate() override {}
  // Noted and answered with 0 at once, without the real UI, so a run with nobody present does not
  // wait on a dialog.
  int runAlert(const platform::AlertRequest& alert) override {
    note("alert " + alert.messageText);
    return 0;
  }

 private:
  void note(const std::string& line) {
    if (!log_) return;
    std::fprintf(log_, "%s\n", line.c_str());
    // Flushed line by line, so notes already made are not lost if the process dies.
    std::fflush(log_);
  }

  void readCommands() {
    if (commands_ < 0) return;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(commands_, buf, sizeof buf);
      // The descriptor does not block: an empty pipe gives -1, which ends this round until the
      // next tick.
      if (n <= 0) break;
      pending_.append(buf, static_cast<size_t>(n));
    }
    // An unfinished line waits in pending_ for its newline: "open\ncho" runs "open" and keeps
    // "cho".
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      act(line);
    }
  }

  void act(const std::string& line) {
    if (!menu_) return note("no menu yet: " + line);
    if (line == "open") {
      menu_->willOpen();
      return note("opened");
    }
    if (line.starts_with("choose ")) {
      std::string prefix = line.substr(7);
      for (const auto& item : menu_->items()) {
        // Skips what a user could not choose; among the rest the first title with the prefix wins,
        // so an empty prefix takes the first usable item.
        if (item->isSeparator() || item->isHidden() || !item->isEnabled() || !item->hasAction()) continue;
        if (!item->title().starts_with(prefix)) continue;
        // Noted before the trigger, because the action may end the app.
        note("chose " + item->title());
        item->trigger();
        return;
      }
      return note("not there: " + prefix);
    }
    note("unknown: " + line);
  }

  std::unique_ptr<platform::Ui> real_;
  std::shared_ptr<platform::Menu> menu_;
  std::unique_ptr<platform::Timer> timer_;
  int commands_ = -1;
  FILE* log_ = nullptr;
  std::string pending_;
};

}  // namespace

std::unique_ptr<platform::Ui> makeDrivenUi(std::unique_ptr<platform::Ui> real, platform::Scheduler& scheduler,
                                           const std::string& commandPipe, const std::string& logPath) {
  return std::make_unique<DrivenUi>(std::move(real), scheduler, commandPipe, logPath);
}
