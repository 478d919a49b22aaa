#pragma once

// --log FILE and --log-db FILE: the packet log through a logging component, shared by the
// commands that drive engines.

#include <QCommandLineParser>

namespace kalvoro {
class TNaploComponent;
}  // namespace kalvoro

namespace kalvoro::krt {

// Points naplo at the file and the database the options name (with only a database, the
// component writes records and no file) and switches logging on; false when neither is given.
// Throws UsageError when the file or the database cannot be written: logging itself never says
// so.
bool OpenLogs(const QCommandLineParser& parser, TNaploComponent& naplo);

}  // namespace kalvoro::krt
