// The yardstick for the app's footprint: the least a Qt tray app can be that
// polls the same server. Everything the app does beyond this is what the
// benchmarks put a price on, so nothing may be added here.
#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  // The bench names the port, the same one the app under measure is given.
  bool named = false;
  const int port = qEnvironmentVariableIntValue("VESK_PORT", &named);
  if (!named || port < 1 || port > 65535) {
    fputs("vesk_bench_reference: VESK_PORT must name the server's port\n", stderr);
    return 2;
  }
  const QUrl statusAddress(QStringLiteral("http://127.0.0.1:%1/status").arg(port));

  QPixmap mark(18, 18);
  mark.fill(Qt::transparent);
  {
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(QRectF(2, 2, 14, 14));
  }

  QMenu menu;
  QAction* status = menu.addAction(QStringLiteral("Phones: —"));
  status->setEnabled(false);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);

  QSystemTrayIcon tray{QIcon(mark)};
  tray.setContextMenu(&menu);
  tray.show();

  QNetworkAccessManager nam;
  QTimer poll;
  poll.setInterval(3000);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QNetworkReply* reply = nam.get(QNetworkRequest(statusAddress));
    QObject::connect(reply, &QNetworkReply::finished, [reply, status] {
      QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
      bool live = body.value(QStringLiteral("live")).toBool();
      qint64 phones = body.value(QStringLiteral("phones")).toInteger();
      status->setText(QStringLiteral("Phones: %1%2").arg(phones).arg(live ? QStringLiteral(" · Live") : QString()));
      reply->deleteLater();
    });
  });
  poll.start();

  return QApplication::exec();
}
