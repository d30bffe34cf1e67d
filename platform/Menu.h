#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One entry of a menu. The app sets its fields; whatever shows the menu
// (the tray, or nothing in tests) is told of every change.
class MenuItem {
 public:
  static std::shared_ptr<MenuItem> make(std::string title, std::function<void()> action, std::string key);
  static std::shared_ptr<MenuItem> separator();

  const std::string& title() const { return title_; }
  bool isEnabled() const { return enabled_; }
  bool isHidden() const { return hidden_; }
  bool isChecked() const { return checked_; }
  bool isSeparator() const { return separator_; }
  bool hasAction() const { return static_cast<bool>(action_); }
  // The key equivalent, taken with the platform's default modifier.
  const std::string& keyEquivalent() const { return key_; }

  void setTitle(const std::string& title);
  void setEnabled(bool enabled);
  void setHidden(bool hidden);
  void setChecked(bool checked);

  // What the user's choice of the item does.
  void trigger() const;

  // For the view that shows the item.
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void changed() const {
    if (observer_) observer_();
  }
  std::string title_;
  std::string key_;
  std::function<void()> action_;
  bool enabled_ = false;
  bool hidden_ = false;
  bool checked_ = false;
  bool separator_ = false;
  std::function<void()> observer_;
};

class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  virtual void menuWillOpen() = 0;
};

class Menu {
 public:
  void setDelegate(MenuDelegate* delegate) { delegate_ = delegate; }
  MenuDelegate* delegate() const { return delegate_; }
  // Off: every item is enabled or disabled exactly as the app sets it.
  void setAutoenablesItems(bool on) { autoenables_ = on; }
  bool autoenablesItems() const { return autoenables_; }
  void addItem(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }

  // Called by the view just before the menu opens.
  void willOpen() const {
    if (delegate_) delegate_->menuWillOpen();
  }

 private:
  MenuDelegate* delegate_ = nullptr;
  bool autoenables_ = true;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace platform
