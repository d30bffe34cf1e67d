#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
