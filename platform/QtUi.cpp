#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIconEngine>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <map>

#include "platform/ApplicationIcon.h"
#include "platform/QtCanvas.h"
#include "platform/Ui.h"

namespace platform {

namespace {

// Draws an Image at whatever size the tray asks for. A template image lends
// only its coverage, tinted in the palette's text colour; a dimmed one is
// drawn faint, as a disabled control is.
class ImageIconEngine final : public QIconEngine {
 public:
  ImageIconEngine(Image image, bool dimmed) : image_(std::move(image)), dimmed_(dimmed) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect.topLeft(), pixmap(rect.size(), mode, state));
  }

  // The tray asks for the same few sizes at every repaint: drawing the paths
  // once per size and mode is enough.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    for (const auto& [key, pm] : cache_)
      if (key.first == size && key.second == mode) return pm;
    QPixmap pm = render(size, mode);
    cache_.emplace_back(std::make_pair(size, mode), pm);
    return pm;
  }

  QIconEngine* clone() const override { return new ImageIconEngine(image_, dimmed_); }

 private:
  QPixmap render(const QSize& size, QIcon::Mode mode) const {
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
      QPainter p(&layer);
      paintImage(image_, p, QRectF(0, 0, size.width(), size.height()));
      if (image_.isTemplate) {
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(layer.rect(), QApplication::palette().color(QPalette::WindowText));
      }
    }
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    if (dimmed_ || mode == QIcon::Disabled) p.setOpacity(0.35);
    p.drawImage(0, 0, layer);
    return pm;
  }

  Image image_;
  bool dimmed_;
  std::vector<std::pair<std::pair<QSize, QIcon::Mode>, QPixmap>> cache_;
};

QString menuText(const std::string& title) {
  // An ampersand in a title is text, not a mnemonic mark.
  QString text = QString::fromStdString(title);
  if (title.find('&') != std::string::npos) text.replace(QLatin1Char('&'), QLatin1String("&&"));
  return text;
}

class QtStatusItem final : public StatusItem {
 public:
  QtStatusItem() {
    QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
        qmenu_.popup(QCursor::pos());
    });
    QObject::connect(&qmenu_, &QMenu::aboutToShow, [this] {
      if (menu_) menu_->willOpen();
    });
  }

  void setImage(const Image& image) override {
    image_ = image;
    updateIcon();
    tray_.show();
  }

  void setAppearsDisabled(bool dimmed) override {
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    updateIcon();
  }

  void setMenu(std::shared_ptr<Menu> menu) override {
    menu_ = std::move(menu);
    qmenu_.clear();
    for (const auto& item : menu_->items()) {
      if (item->isSeparator()) {
        qmenu_.addSeparator();
        continue;
      }
      QAction* action = qmenu_.addAction(menuText(item->title()));
      if (!item->keyEquivalent().empty())
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(item->keyEquivalent()).toUpper()));
      MenuItem* raw = item.get();
      QObject::connect(action, &QAction::triggered, [raw] { raw->trigger(); });
      auto sync = [raw, action] {
        action->setText(menuText(raw->title()));
        action->setEnabled(raw->isEnabled());
        action->setVisible(!raw->isHidden());
        action->setCheckable(raw->isChecked());
        action->setChecked(raw->isChecked());
      };
      item->setObserver(sync);
      sync();
    }
    tray_.setContextMenu(&qmenu_);
  }

 private:
  void updateIcon() {
    QIcon icon(new ImageIconEngine(image_, dimmed_));
    icon.setIsMask(image_.isTemplate);
    tray_.setIcon(icon);
  }

  QSystemTrayIcon tray_;
  QMenu qmenu_;
  std::shared_ptr<Menu> menu_;
  Image image_;
  bool dimmed_ = false;
};

class QtUi final : public Ui {
 public:
  std::unique_ptr<StatusItem> makeStatusItem() override { return std::make_unique<QtStatusItem>(); }

  void activate() override {
    // An accessory app has no window to raise; the next alert raises itself.
  }

  int runAlert(const AlertRequest& alert) override {
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    // The informative label guesses at markup and opens links by itself;
    // alert texts carry names from the file system and the network, shown
    // as they are.
    for (auto* label : box.findChildren<QLabel*>()) {
      label->setTextFormat(Qt::PlainText);
      label->setOpenExternalLinks(false);
      label->setTextInteractionFlags(label->textInteractionFlags() &
                                     ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    }
    if (QIcon icon = QApplication::windowIcon(); !icon.isNull()) {
      int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
      box.setIconPixmap(icon.pixmap(QSize(side, side), box.devicePixelRatio()));
    }
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    std::vector<QAbstractButton*> buttons;
    // The single default button is a plain "OK" like every other button:
    // a standard button would carry the style's stock icon.
    if (alert.buttons.empty()) {
      buttons.push_back(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    } else {
      for (size_t i = 0; i < alert.buttons.size(); ++i) {
        auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]), role));
      }
    }
    if (auto* def = qobject_cast<QPushButton*>(buttons.front())) box.setDefaultButton(def);
    if (buttons.size() > 1) box.setEscapeButton(buttons[1]);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return buttons.size() > 1 ? 1 : 0;
  }
};

}  // namespace

std::unique_ptr<Ui> makeQtUi() { return std::make_unique<QtUi>(); }

void setApplicationIcon(const Image& image) { QApplication::setWindowIcon(QIcon(new ImageIconEngine(image, false))); }

}  // namespace platform
