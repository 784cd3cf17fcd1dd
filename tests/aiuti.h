#pragma once

// Helpers shared by the test executables: a test service on loopback that the application's
// objects reach through OMBRIVEX_CONSOLE_URL, and a way to run a task to its end (attesa.h).

#include "attesa.h"
#include "attese.h"
#include "servizio.h"

#include "app/errori.h"
#include "app/json.h"

#include <QCoroTask>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace om::prova {

// Starts the service with every area installed and points the application at it.
class ServizioDiProva
{
public:
    explicit ServizioDiProva(bool esempio = true);
    ~ServizioDiProva();
    Servizio &operator*() { return *_s; }
    Servizio *operator->() { return _s.get(); }
    QString indirizzo() const;

private:
    std::unique_ptr<Servizio> _s;
};

// Makes a self-signed certificate for 127.0.0.1 and its key (PEM files, with `openssl`); false
// when they could not be made.
bool certificatoLocale(const QString &certificato, const QString &chiave);

// Keeps the program's data, settings, cache and temporary files inside `casa`, so that a test
// never reads or leaves anything in the user's own folders or another test's.
void usaCasa(const QTemporaryDir &casa);

// Names `cartella` as the user's folder `chiave` ("DOWNLOAD", "PICTURES") in the settings kept in
// `casa` (see usaCasa); false when that file can't be written.
bool cartellaUtente(const QTemporaryDir &casa, const char *chiave, const QString &cartella);

// Writes a file of the user's own, `nome` (a path that may hold folders) under "locali" in `casa`,
// for picking or dropping; its full path.
QString fileLocale(const QTemporaryDir &casa, const QString &nome, const QByteArray &byte);

// Runs a task expected to fail with an ErroreApi and gives that error (a test failure otherwise).
template<typename T>
std::optional<ErroreApi> erroreDi(QCoro::Task<T> &&compito)
{
    try {
        aspetta(std::move(compito));
    } catch (const ErroreApi &e) {
        return e;
    } catch (const std::exception &e) {
        qWarning() << "atteso ErroreApi, ricevuto:" << e.what();
        return std::nullopt;
    }
    qWarning() << "atteso ErroreApi, nessun errore";
    return std::nullopt;
}

// The actions of `azioni` the service received, in order, each as "action body"; in the bodies a
// number of `nomi` (as a field's value) stands as its name, so that tables read without ids.
QStringList corpi(Servizio &s, const QStringList &azioni, const QHash<qint64, QString> &nomi = {});

// The JSON text of a value, for comparing bodies in tables.
inline QString testo(const Json &j) { return QString::fromStdString(j.dump()); }

} // namespace om::prova
