#pragma once

// One instance of the program per user session. The first launch owns a well-known name on the
// session bus (the application identifier) and, asked by a later launch, brings its window to
// the front; a later launch finds the name taken, asks the owner to do so and ends. The session
// bus belongs to the user, so one name per identifier is one instance per user session.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace om {

class IstanzaUnica : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "it.ombrivex.drive.Istanza")

public:
    enum class Esito {
        prima,    // this process is the instance: it answers later launches
        seconda,  // another process is: ask it to show its window and end
        senzaBus, // no session bus: nothing to coordinate with, this process runs alone
    };

    // `nome`: the well-known name; the application identifier by default.
    explicit IstanzaUnica(QDBusConnection bus = QDBusConnection::sessionBus(), QString nome = {},
                          QObject *genitore = nullptr);
    ~IstanzaUnica() override;

    // Tries to become the instance. Two launches at once cannot both win: the bus gives the
    // name to one of them.
    Esito prendi();
    // From a later launch: asks the instance to show its window. False when it did not answer.
    bool chiediDiMostrare();

    // What the instance does when a later launch asks (set by the host once its window exists).
    std::function<void()> mostra;

    static QString percorso() { return QStringLiteral("/it/ombrivex/drive/Istanza"); }

public slots:
    Q_SCRIPTABLE void Mostra();

private:
    QDBusConnection _bus;
    QString _nome;
    bool _nostro = false;
};

} // namespace om
