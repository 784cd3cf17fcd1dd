#pragma once

#include <QList>
#include <QStringList>

namespace om {

// Whether the argument list, once started, would run the file as a command: the file as the
// program itself (directly or behind a program that starts another: env, busybox, nice, nohup,
// setsid, timeout, stdbuf), as the script a shell reads, or as the text a shell or env reads
// after "-c", "-C", "--command" or "-S". `delFile` marks, position by position, the arguments
// that are the file's path; the check goes by position, never by comparing texts.
bool fileComeComando(const QStringList &argomenti, const QList<bool> &delFile);

} // namespace om
