#pragma once

// What the screenshot programs under tests/ share: the app pointed at the test service started in
// the same process, waiting for a state without blocking the event loop, the window size from
// the command line and the sign-in form filled in.

#include "servizio.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace om::prova {

// The console, the drive web and the account service are all the test service.
inline void puntaAlServizio(const Servizio &servizio)
{
    const QByteArray indirizzo = QByteArray::fromStdString(servizio.indirizzo());
    for (const char *variabile : {"OMBRIVEX_CONSOLE_URL", "OMBRIVEX_DRIVE_WEB_URL", "OMBRIVEX_ACCOUNT_URL"})
        qputenv(variabile, indirizzo);
}

// Runs `azione` once, as soon as `condizione` holds.
inline void quando(std::function<bool()> condizione, std::function<void()> azione)
{
    auto *t = new QTimer(qApp);
    QObject::connect(t, &QTimer::timeout, [t, condizione, azione] {
        if (!condizione())
            return;
        t->deleteLater();
        azione();
    });
    t->start(50);
}

// "--dimensione LxA" from the arguments, `predefinita` without it.
inline QSize dimensioneDa(const QStringList &argomenti, QSize predefinita)
{
    if (const int i = argomenti.indexOf(QStringLiteral("--dimensione")); i >= 0 && i + 1 < argomenti.size()) {
        const QStringList parti = argomenti[i + 1].split(QLatin1Char('x'));
        if (parti.size() == 2)
            return QSize(parti[0].toInt(), parti[1].toInt());
    }
    return predefinita;
}

// Fills in the sign-in form shown inside `schermata` and sends it.
inline void accedi(QWidget *schermata, const QString &email, const QString &password)
{
    schermata->findChild<QLineEdit *>(QStringLiteral("email"))->setText(email);
    schermata->findChild<QLineEdit *>(QStringLiteral("password"))->setText(password);
    schermata->findChild<QAbstractButton *>(QStringLiteral("accedi"))->click();
}

} // namespace om::prova
