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

namespace {
// The view is told only of real changes: the app sets every value at each
// refresh, several times a minute.
template <typename T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}
}  // namespace

void MenuItem::setTitle(const std::string& title) {
  if (assign(title_, title)) changed();
}
void MenuItem::setEnabled(bool enabled) {
  if (assign(enabled_, enabled)) changed();
}
void MenuItem::setHidden(bool hidden) {
  if (assign(hidden_, hidden)) changed();
}
void MenuItem::setChecked(bool checked) {
  if (assign(checked_, checked)) changed();
}

void MenuItem::trigger() const {
  if (enabled_ && action_) action_();
}

}  // namespace platform
