#include "platform/Menu.h"

namespace platform {

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::function<void()> action, std::string key) {
  auto item = std::make_shared<MenuItem>();
  item->title_ = std::move(title);
  item->action_ = std::move(action);
  item->key_ = std::move(key);
  item->enabled_ = true;
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_shared<MenuItem>();
  item->separator_ = true;
  return item;
}

void MenuItem::setTitle(const std::string& title) {
  // The view is told only of real changes: the app sets every value at
  // each refresh, several times a minute.
  if (title_ == title) return;
  title_ = title;
  changed();
}
void MenuItem::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}
void MenuItem::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  changed();
}
void MenuItem::setChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  changed();
}

void MenuItem::trigger() const {
  if (enabled_ && action_) action_();
}

}  // namespace platform
