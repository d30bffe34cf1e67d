#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "menu/ReelIcon.h"
#include "platform/ApplicationIcon.h"
#include "platform/Ui.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Answers the next modal alert from inside its own event loop.
void answerNextAlert(std::function<void(QMessageBox&)> answer) {
  QTimer::singleShot(50, [answer = std::move(answer)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr) << "no alert is up";
    answer(*box);
  });
}

QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
  for (auto* b : box.buttons())
    if (b->text() == title) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

// How many pixels two coverage maps disagree on (covered or not).
int differingPixels(const QImage& shown, const std::vector<unsigned char>& expected) {
  QImage img = shown.convertToFormat(QImage::Format_ARGB32);
  int side = img.width();
  int differ = 0;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      differ += (qAlpha(img.pixel(x, y)) > 127) != (expected[static_cast<size_t>(y * side + x)] > 127);
  return differ;
}

// A style that puts its stock icons on standard dialog buttons, as some
// desktops' themes do.
class IconButtonsStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

TEST(Alert, ButtonsAnswerTheirIndexAndKeysPickDefaultAndCancel) {
  ensureApplication();
  auto ui = platform::makeQtUi();
  const platform::AlertRequest offer{"Move it?", "Details", {"Move to Applications", "Not Now"}};

  answerNextAlert([](QMessageBox& box) { buttonTitled(box, "Not Now")->click(); });
  EXPECT_EQ(ui->runAlert(offer), 1);

  answerNextAlert([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
  EXPECT_EQ(ui->runAlert(offer), 0) << "Return takes the first, default button";

  answerNextAlert([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
  EXPECT_EQ(ui->runAlert(offer), 1) << "Escape takes the second button";
}

TEST(Alert, SingleDefaultButtonAndTextShownAsIs) {
  ensureApplication();
  auto ui = platform::makeQtUi();
  QString shown;
  int buttons = 0;
  answerNextAlert([&](QMessageBox& box) {
    shown = box.text();
    buttons = static_cast<int>(box.buttons().size());
    box.buttons().front()->click();
  });
  // Text that looks like markup is shown as it stands.
  EXPECT_EQ(ui->runAlert({"<b>Couldn't move it</b>", "x", {}}), 0);
  EXPECT_EQ(shown, "<b>Couldn't move it</b>");
  EXPECT_EQ(buttons, 1);
}

// Texts come from file names and servers: markup in them, in the message or
// the informative text, is shown as it stands and no link can be followed.
TEST(Alert, TextsArePlainWithLinksOff) {
  ensureApplication();
  auto ui = platform::makeQtUi();
  const std::string texts[] = {
      "<b>Music</b>",
      "The folder <a href=\"https://example.invalid/\">/Users/me/<i>Music</i></a> is read-only.",
      "&lt;Library&gt; &amp; https://example.invalid/",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::vector<QLabel*> labels;
    std::vector<QString> shown;
    answerNextAlert([&](QMessageBox& box) {
      for (auto* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
        shown.push_back(label->text());
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks()) << label->objectName().toStdString();
        EXPECT_FALSE(label->textInteractionFlags() & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
      }
      box.buttons().front()->click();
    });
    ui->runAlert({text, text, {}});
    EXPECT_EQ(shown, (std::vector<QString>{QString::fromStdString(text), QString::fromStdString(text)}));
  }
}

// The single default button and offered buttons look alike: text only, even
// where the style puts stock icons on standard buttons.
TEST(Alert, EveryButtonIsPlainText) {
  ensureApplication();
  const QString previous = QApplication::style()->name();
  QApplication::setStyle(new IconButtonsStyle);
  auto ui = platform::makeQtUi();
  const platform::AlertRequest requests[] = {
      {"Couldn't check for updates", "The update page did not answer.", {}},
      {"Move it?", "Details", {"Move to Applications", "Not Now"}},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.messageText);
    std::vector<std::pair<QString, bool>> buttons;
    answerNextAlert([&](QMessageBox& box) {
      for (auto* b : box.buttons()) buttons.emplace_back(b->text(), b->icon().isNull());
      box.buttons().front()->click();
    });
    ui->runAlert(request);
    ASSERT_FALSE(buttons.empty());
    for (const auto& [title, plain] : buttons) {
      EXPECT_TRUE(plain) << title.toStdString() << " carries an icon";
    }
    if (request.buttons.empty()) {
      EXPECT_EQ(buttons, (std::vector<std::pair<QString, bool>>{{"OK", true}}));
    }
  }
  QApplication::setStyle(previous);
}

// The reel mark is the alerts' icon and the windows' icon, drawn at the size
// each needs from the same vector drawing.
TEST(Alert, ShowsTheReelMark) {
  ensureApplication();
  auto ui = platform::makeQtUi();
  const platform::Image mark{18.0, 18.0, true, VeskMark(18.0)};
  platform::setApplicationIcon(mark);

  QPixmap icon;
  int side = 0;
  answerNextAlert([&](QMessageBox& box) {
    icon = box.iconPixmap();
    side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    box.buttons().front()->click();
  });
  ui->runAlert({"Couldn't move it", "x", {}});
  ASSERT_GT(side, 0);
  ASSERT_EQ(icon.size(), QSize(side, side));
  EXPECT_LE(differingPixels(icon.toImage(), platform::renderCoverage(mark, side)), side * side / 50);

  for (int size : {16, 64, 256}) {
    QPixmap window = QApplication::windowIcon().pixmap(QSize(size, size));
    ASSERT_EQ(window.size(), QSize(size, size));
    EXPECT_LE(differingPixels(window.toImage(), platform::renderCoverage(mark, size)), size * size / 50) << size;
  }
}
