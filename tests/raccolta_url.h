#pragma once

// Takes the addresses the application would open in another program (the browser, the mail
// program): a test hands it to QDesktopServices::setUrlHandler with the slot "apri".

#include <QList>
#include <QObject>
#include <QUrl>

namespace om::prova {

class RaccoltaUrl : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> aperti;
public slots:
    void apri(const QUrl &u) { aperti << u; }
};

} // namespace om::prova
