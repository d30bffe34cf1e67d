#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What the status menu shows, computed from the controller's state alone.
struct MenuInputs {
  bool remoteOn = false;
  bool liveUp = false;
  int64_t phones = 0;
  std::optional<std::string> scriptState;
  bool loginEnabled = false;
  std::optional<std::string> latestBuild;
  bool updating = false;
};

struct MenuState {
  std::string remoteLine;
  std::string liveLine;
  std::string phonesLine;
  std::string scriptLine;
  std::string toggleTitle;
  bool loginChecked = false;
  bool updateHidden = true;
  bool updateEnabled = true;
  std::string updateTitle;
  bool checkEnabled = true;
  bool iconDimmed = true;
};

MenuState menuState(const MenuInputs& in);
