#pragma once
#include <cstdint>
#include <string>

#include "platform/Environment.h"

// The environment the server runs in: the app's own, less every variable
// through which a user's settings could make Node load, preload or expose
// code, or change whom it trusts, plus the variables the server's contract
// sets (its port among them). A user's NODE_OPTIONS=--inspect=0.0.0.0:9229 would otherwise open a
// debugger to the Wi-Fi, and --require would run any file in the server.
platform::Environment serverEnvironment(const platform::Environment& app, uint16_t port);

// Whether a variable of that name is kept from the server.
bool keptFromServer(const std::string& name);
