#pragma once

#include <QSettings>
#include <QString>

#include <optional>
#include <utility>

namespace om {

// The application's key-value preferences. One settings file per user, named by the
// application's organisation and name.
inline QSettings preferenze() { return QSettings(QStringLiteral("Ombrivex"), QStringLiteral("Ombrivex Drive")); }

// The key under which one account keeps a preference of its own: the key, the account's kind
// and its id ("sync_team_admin_12"), as its sync folder is kept. A value that an earlier version
// kept under the bare key, one for every account of the computer, becomes the first asking
// account's own and leaves the bare key, so that no other account takes it too.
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
    const QString propria = chiave + QLatin1Char('_') + nome + QLatin1Char('_') + QString::number(id);
    QSettings p = preferenze();
    if (!p.contains(propria) && p.contains(chiave)) {
        p.setValue(propria, p.value(chiave));
        p.remove(chiave);
        p.sync();
    }
    return propria;
}

// The same for an account given as its kind and id, when there is one; the bare key without.
inline QString chiaveAccount(const QString &chiave, const std::optional<std::pair<QString, qint64>> &account)
{
    return account ? chiaveAccount(chiave, account->first, account->second) : chiave;
}

} // namespace om
