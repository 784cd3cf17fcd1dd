#pragma once

// The maker's three desktop applications and their discovery on this computer. Each is named by a
// desktop-entry id (a build setting); it counts as installed when the first entry of that id in
// the XDG data folders is usable: not Hidden, with an Exec line, and with its TryExec program
// present when it names one. Opening a file in it expands the entry's Exec line into an argument
// list ourselves; nothing goes through a shell.

#include "app/modelli.h"
#include "app/modifica_in_app.h"

#include <QCoroTask>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace om {

struct AppOmbrivex {
    enum class Genere { scrittura, pdf, foto };

    QString nome;           // "Ombrivex Word"
    QString identificatore; // desktop-entry id, without ".desktop"
    QString verbo;          // "Modifica in", "Apri in"
    QStringList estensioni;
    Genere genere = Genere::scrittura;

    // The desktop entry found for this application; none when it is not installed.
    std::optional<QString> percorso() const;

    // The three rows, in their fixed order.
    static const QList<AppOmbrivex> &tabella();
    // The row of an identifier, when there is one.
    static std::optional<AppOmbrivex> perIdentificatore(const QString &identificatore);

    // Finds the installed applications, once per process; never fails.
    static QCoro::Task<> cerca();
    // The same search over the given data folders, run again every time (tests, a new search).
    static void cercaIn(const QStringList &cartelleDati);
    // The installed applications that open the item, in table order; none for a folder and for
    // an item of the Word drive.
    static QList<AppOmbrivex> perNodo(const Nodo &nodo);

    static inline bool cercato = false;

private:
    static QMap<QString, QString> &_percorsi();
};

// What a desktop entry says about how to start it.
struct VoceDesktop {
    QString nome;
    QString exec;
    QString icona;
    bool nascosta = false;
    std::optional<QString> tryExec;
};

// Reads the "[Desktop Entry]" group of a desktop entry file; none when it cannot be read or has
// no such group.
std::optional<VoceDesktop> leggiVoceDesktop(const QString &file);

// The program and its arguments for opening `file` with the entry, or why the entry is not used
// (the end of "… non si apre: ").
struct EsitoExec {
    QStringList argomenti;
    std::optional<QString> errore;
};

// The Exec line split by its own quoting rules and its field codes replaced, each only as a whole
// argument: the file's path for %f %F %u %U (appended when the line has none of them), "--icon"
// and the icon for %i, the name for %c, the entry's path for %k. A line that cannot be split, or
// that puts a field code inside a quoted argument or into a longer one, is refused; so is one the
// desktop-entry rules call invalid (no program, a program that is a field code or a relative path
// with a "/", a field code they do not name) and one whose final argument list runs the file as a
// command ("sh -c %f", "env bash -c", "sh %f").
EsitoExec espandiExec(const VoceDesktop &voce, const QString &percorsoVoce, const QString &file);

} // namespace om
