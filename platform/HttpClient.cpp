#include "platform/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace platform {

struct HttpClient::Impl {
  // Created on first use: most runs of the app never need more than the
  // status requests, and a manager costs memory and start-up time.
  QNetworkAccessManager& manager() {
    if (!nam) {
      nam = std::make_unique<QNetworkAccessManager>();
      nam->setAutoDeleteReplies(true);
    }
    return *nam;
  }
  std::unique_ptr<QNetworkAccessManager> nam;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

void HttpClient::get(const HttpRequest& request, std::function<void(std::optional<std::string>)> done) {
  QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    QTimer::singleShot(0, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  QNetworkRequest req(url);
  if (request.timeout) req.setTransferTimeout(static_cast<int>(request.timeout->count()));
  if (request.ignoreCache) {
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Cache-Control", "no-cache");
    req.setRawHeader("Pragma", "no-cache");
  }
  QNetworkReply* reply = impl_->manager().get(req);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    QByteArray body = reply->readAll();
    if (body.isEmpty() && reply->error() != QNetworkReply::NoError) {
      done(std::nullopt);
      return;
    }
    done(body.toStdString());
  });
}

}  // namespace platform
