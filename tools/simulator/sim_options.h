// Command-line options of the simulated controller, shared by tavkon-sim and
// by tavkon-poll --simulate.
#ifndef TAVKON_TOOLS_SIM_SIM_OPTIONS_H
#define TAVKON_TOOLS_SIM_SIM_OPTIONS_H

#include "simulator/simulator.h"

#include <QCommandLineParser>
#include <QString>

#include <vector>

namespace tavkon::sim {

// --live, --drop, --corrupt, --cut, --delay, --delay-ms, --fault-replies, --seed
void AddModelOptions(QCommandLineParser& parser);
// Fills the live and fault parts of `settings`; false with `error` set for a
// value it cannot use.
bool ReadModelOptions(const QCommandLineParser& parser, SimSettings* settings, QString* error);

// A host tool's built-in simulator: its model and fault options, refused
// without `simulate` (status 2), answering `stations` in the variant polled.
void ReadBuiltInOptions(const QCommandLineParser& parser, bool simulate, const std::vector<int>& stations, bool binary,
                        SimSettings* settings);

// A probability as 0.2 or 20%.
bool ParseProbability(const QString& text, double* value);

}  // namespace tavkon::sim

#endif
