/*
 * Turns the controller's state into the menu's texts and flags, with no side effects. The on/off
 * state of the remote comes first: while it is off, the Live and phone lines show a dash, whatever
 * the other inputs hold.
 */
#include "menu/MenuState.h"

#include "update/BuildNumber.h"

std::string scriptText(const ScriptStatus& status) {
  switch (status.state) {
    case ScriptState::Unknown: return "";
    case ScriptState::Checking: return "Ableton script: checking…";
    case ScriptState::Linked: return "Ableton script: developer copy (linked)";
    case ScriptState::Installed: return "Ableton script: installed";
    case ScriptState::Updated: return "Ableton script: updated";
    case ScriptState::CouldntInstall: return "Ableton script: couldn't install (" + status.error + ")";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "";
}

MenuState menuState(const MenuInputs& in) {
  MenuState s;
  s.remoteLine = in.remoteOn ? "Remote is on" : "Remote is off";
  if (!in.remoteOn)
    s.liveLine = "Ableton Live: —";
  else
    s.liveLine = in.liveUp ? "Ableton Live: connected" : "Ableton Live: waiting (choose VeskTrundle as a Control Surface)";
  if (!in.remoteOn)
    s.phonesLine = "Phones: —";
  else
    s.phonesLine = in.phones == 1 ? "1 phone connected" : std::to_string(in.phones) + " phones connected";
  s.scriptLine = scriptText(in.script);
  s.toggleTitle = in.remoteOn ? "Turn Remote Off" : "Turn Remote On";
  s.loginChecked = in.loginEnabled;
  // An update under way keeps the item visible, though disabled, even with no latest build.
  s.updateHidden = !in.latestBuild && !in.updating;
  s.updateEnabled = !in.updating;
  // With no build and no update running, the title has an empty build name, but the item is hidden
  // then.
  s.updateTitle = in.updating ? "Updating…" : "Install Update (" + prettyBuild(in.latestBuild.value_or("")) + ")…";
  s.checkEnabled = !in.updating;
  s.iconDimmed = !in.remoteOn;
  return s;
}
