#pragma once

// The identifiers of the Finder location and the readings of the service's node records that do
// not depend on the account: which node an identifier names, whether a node may only be viewed,
// and the service's date format.
//
//   the system's root        the top: spaces and clouds for staff, the own space for a client
//   the system's working set the items whose changes the system follows
//   "n-" + node id           a file or folder of the service's own storage
//   "s-team"                 the staff's own space
//   "s-" + client id         a client's space (staff)
//   "condivisi"              what others shared with a client
//   "c-" + cloud id          the top folder of a linked cloud
//   "k-" + cloud id + "-" + uuid   an item inside a linked cloud

#include "finderlink/json.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace om {

inline QString idTeam() { return QStringLiteral("s-team"); }
inline QString idCondivisi() { return QStringLiteral("condivisi"); }
inline QString idNodoDi(qint64 n) { return QStringLiteral("n-") + QString::number(n); }
inline QString idSpazio(qint64 cliente) { return QStringLiteral("s-") + QString::number(cliente); }
inline QString idCloud(qint64 cloud) { return QStringLiteral("c-") + QString::number(cloud); }

// A decimal integer: an optional sign, then digits and nothing else, within 64 bits.
std::optional<qint64> interoDecimale(QStringView testo);
// The number after `prefisso` when the rest of the identifier is a decimal integer.
std::optional<qint64> numeroDopo(const QString &id, QLatin1StringView prefisso);

// The node id of an "n-" identifier.
std::optional<qint64> idNodo(const QString &id);

// A file the service lets the user only view: never a folder; "scaricabile" false, 0, "0" or
// "false".
bool soloVisione(const Json &nodo);

// The failure's text when the contents of a view-only file are asked for.
QString messaggioSoloVisione();

// The service's node dates: "yyyy-MM-dd HH:mm:ss" in Rome's time (the system's zone when the
// system lacks Rome's); none for any other value.
std::optional<QDateTime> leggiData(const Json &valore);

} // namespace om
