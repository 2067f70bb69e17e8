// Whether the process runs the Qt major this library was built for. The check
// constructs no Qt object: against a foreign QtCore any of them may crash.
#ifndef TAVKON_CORE_FOREIGN_QT_H
#define TAVKON_CORE_FOREIGN_QT_H

#include "tavkon.h"

#include <string>

namespace tavkon {

// The version the running QtCore reports when its major is another than the
// library's, else null. Looks at every QtCore the process has loaded.
const char* ForeignQtVersion() noexcept;

// The major number a version text starts with ("5.15.8" gives 5), or -1.
int QtMajorOf(const char* version) noexcept;

// The one line the library writes when it refuses to run, naming both versions.
std::string ForeignQtLine(const char* builtFor, const char* running);

// Writes that line to stderr (and to the debugger on Windows).
void ReportForeignQt(const char* running) noexcept;

// What DataCom hands back while the library refuses: a record with only its
// integers set, resultCode 1 as before the settings record. Its texts and
// data are not Qt objects of any version and must not be read.
PlcVariable* RefusedComResult() noexcept;

}  // namespace tavkon

#endif
