#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "script/ScriptStatus.h"

// What the status menu shows, computed from the controller's state alone.
struct MenuInputs {
  bool remoteOn = false;
  bool liveUp = false;
  int64_t phones = 0;
  ScriptStatus script;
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

// The script line for a status: empty until the first look at the script.
std::string scriptText(const ScriptStatus& status);
