#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/Menu.h"

namespace platform {

// The application's one status-bar item; a click on it opens its menu.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setImage(const Image& image) = 0;
  // Shows the image dimmed.
  virtual void setAppearsDisabled(bool dimmed) = 0;
  virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
};

struct AlertRequest {
  std::string messageText;
  std::string informativeText;
  // Empty: the platform's single default button.
  std::vector<std::string> buttons;
};

// The user-facing side of the platform: the status item, modal alerts and
// bringing the app to the front.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
  // Brings the application to the front, ignoring other applications.
  virtual void activate() = 0;
  // Shows a modal alert; returns the index of the button pressed (0 for the
  // first, the default) once the user has dismissed it.
  virtual int runAlert(const AlertRequest& alert) = 0;
};

// The Qt implementation: a system-tray icon with a popup menu, message boxes.
std::unique_ptr<Ui> makeQtUi();

}  // namespace platform
