#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace om {

// The application's key-value preferences. One settings file per user, named by the
// application's organisation and name.
inline QSettings preferenze() { return QSettings(QStringLiteral("Ombrivex"), QStringLiteral("Ombrivex Drive")); }

// The key under which one account keeps a preference of its own: the key, the account's kind
// and its id ("sync_team_admin_12"), as its sync folder is kept.
inline QString chiaveAccount(const QString &chiave, const QString &tipo, qint64 id)
{
    QString nome = tipo;
    for (QChar &c : nome) {
        const char16_t u = c.unicode();
        const bool ammesso = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
                             || u == u'_';
        if (!ammesso)
            c = QLatin1Char('-');
    }
    return chiave + QLatin1Char('_') + nome + QLatin1Char('_') + QString::number(id);
}

// The preferences that each account keeps for itself, and that an earlier version kept under the
// bare key, one for every account of the computer: the client spaces opened by hand and the sync
// choices.
inline QStringList chiaviDiOgniAccount()
{
    return {QStringLiteral("spazi_aperti"), QStringLiteral("sync_pausa"), QStringLiteral("sync_team"),
            QStringLiteral("sync_clienti"), QStringLiteral("sync_solo_online")};
}

// Values kept under the bare keys were made by the account signed in when the earlier version
// ran, the one of the saved session: they become that account's own (unless it has its own
// already) and leave the bare keys. Without a saved session nobody can tell whose they were,
// and they go: whoever signs in first, another staff member included, never takes them.
inline void adottaValoriVecchi(const std::optional<std::pair<QString, qint64>> &account)
{
    QSettings p = preferenze();
    bool cambiate = false;
    for (const QString &chiave : chiaviDiOgniAccount()) {
        if (!p.contains(chiave))
            continue;
        if (account) {
            const QString propria = chiaveAccount(chiave, account->first, account->second);
            if (!p.contains(propria))
                p.setValue(propria, p.value(chiave));
        }
        p.remove(chiave);
        cambiate = true;
    }
    if (cambiate)
        p.sync();
}

// The same for an account given as its kind and id, when there is one; the bare key without.
inline QString chiaveAccount(const QString &chiave, const std::optional<std::pair<QString, qint64>> &account)
{
    return account ? chiaveAccount(chiave, account->first, account->second) : chiave;
}

} // namespace om
