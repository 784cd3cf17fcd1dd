#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace om::piattaforma {

// A failure of the file system while handling the launch entry: an Italian sentence and the
// operating system's own message when there is one.
class ErroreAgenteAvvio : public std::runtime_error
{
public:
    ErroreAgenteAvvio(QString messaggio, QString sistema = {});
    QString messaggio;
    QString sistema;
};

// The entry that makes the system start the application when the user logs in.
class AgenteAvvio
{
public:
    virtual ~AgenteAvvio() = default;
    // Whether the entry exists.
    virtual bool presente() const = 0;
    // Writes the entry so that it runs `comando` (program first, then its arguments), replacing
    // any earlier one. Throws ErroreAgenteAvvio.
    virtual void scrivi(const QStringList &comando) = 0;
    // Removes the entry; nothing when there is none. Throws ErroreAgenteAvvio.
    virtual void rimuovi() = 0;
};

// Linux: an XDG autostart entry, "<identifier>.avvio.desktop" in $XDG_CONFIG_HOME/autostart
// (default ~/.config/autostart).
class AgenteAvvioXdg : public AgenteAvvio
{
public:
    // `cartella` replaces the autostart folder read from the environment.
    explicit AgenteAvvioXdg(std::optional<QString> cartella = std::nullopt);
    bool presente() const override;
    void scrivi(const QStringList &comando) override;
    void rimuovi() override;

    // The entry's path; throws ErroreAgenteAvvio when neither XDG_CONFIG_HOME nor HOME says
    // where the user's configuration lives.
    QString percorso() const;

private:
    std::optional<QString> _cartella;
};

// In memory, for tests: records what was asked and fails on request.
class AgenteAvvioFinto : public AgenteAvvio
{
public:
    bool presente() const override { return esiste; }
    void scrivi(const QStringList &c) override;
    void rimuovi() override;

    bool esiste = false;
    QStringList comando;
    int scritture = 0;
    std::optional<QString> guasto; // when set, scrivi and rimuovi fail with this sentence
};

// The autostart folder: $XDG_CONFIG_HOME/autostart when that is an absolute path, else
// $HOME/.config/autostart; none when neither is known.
std::optional<QString> cartellaAutostart();

// The value of an Exec key that runs `comando`: each argument quoted when it holds a reserved
// character, "%" doubled, and the string escapes of a desktop entry applied on top.
QString rigaExec(const QStringList &comando);

// The whole desktop entry that starts `comando` at login under the name `nome`.
QByteArray voceDesktop(const QString &nome, const QStringList &comando);

// The process-wide entry the application uses (the Linux one unless a test replaced it).
// Returns the previous one.
std::shared_ptr<AgenteAvvio> agenteAvvio();
std::shared_ptr<AgenteAvvio> impostaAgenteAvvio(std::shared_ptr<AgenteAvvio> nuovo);

} // namespace om::piattaforma
