// The simulated controller's command-line options: its live registers and its faults.
#include "simulator/sim_options.h"

#include "common/options.h"

#include <climits>

namespace tavkon::sim {

void AddModelOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {"live",
         "Let registers 2 (seconds), 10 (tenths of a second) and 11 (a wave from 0 to 1000 and back "
         "every 20 s) change with time."},
        {"drop", "Leave a reply out with probability P (0.2 or 20%).", "P"},
        {"corrupt", "Change one byte of a reply with probability P.", "P"},
        {"cut", "Send only the start of a reply with probability P.", "P"},
        {"delay", "Send a reply late with probability P.", "P"},
        {"delay-ms", "How late a delayed reply is sent (default 500).", "MS"},
        {"fault-replies", "Let the faults hit only the first N replies (default: all).", "N"},
        {"seed", "Seed of the fault generator (default 1); the same seed and requests fail alike.", "N"},
    });
}

bool ParseProbability(const QString& text, double* value)
{
    QString t = text.trimmed();
    double scale = 1.0;
    if (t.endsWith('%')) {
        t.chop(1);
        scale = 0.01;
    }
    bool ok = false;
    const double v = t.toDouble(&ok) * scale;
    if (!ok || !(v >= 0.0 && v <= 1.0))
        return false;
    *value = v;
    return true;
}

bool ReadModelOptions(const QCommandLineParser& parser, SimSettings* settings, QString* error)
{
    settings->live = parser.isSet("live");
    struct {
        const char* name;
        double* target;
    } const probabilities[] = {{"drop", &settings->faults.drop},
                               {"corrupt", &settings->faults.corrupt},
                               {"cut", &settings->faults.cut},
                               {"delay", &settings->faults.delay}};
    for (const auto& p : probabilities) {
        if (parser.isSet(p.name) && !ParseProbability(parser.value(p.name), p.target)) {
            *error = QString("--%1 wants a probability from 0 to 1 or 0% to 100%, not '%2'")
                         .arg(p.name, parser.value(p.name));
            return false;
        }
    }
    const struct {
        const char* name;
        int min;
        int* target;
        const char* wants;
    } counts[] = {{"delay-ms", 0, &settings->faults.delayMs, "a number of milliseconds"},
                  {"fault-replies", 1, &settings->faults.onlyFirst, "a positive number"}};
    for (const auto& c : counts) {
        if (parser.isSet(c.name) && !tools::ParseInt(parser.value(c.name), c.min, INT_MAX, c.target)) {
            *error = QString("--%1 wants %2, not '%3'").arg(c.name, c.wants, parser.value(c.name));
            return false;
        }
    }
    if (parser.isSet("seed")) {
        bool ok = false;
        const qulonglong seed = parser.value("seed").toULongLong(&ok);
        if (!ok) {
            *error = QString("--seed wants a whole number, not '%1'").arg(parser.value("seed"));
            return false;
        }
        settings->faults.seed = seed;
    }
    return true;
}

void ReadBuiltInOptions(const QCommandLineParser& parser, bool simulate, const std::vector<int>& stations, bool binary,
                        SimSettings* settings)
{
    QString error;
    if (!ReadModelOptions(parser, settings, &error))
        tools::FailUsage(error);
    if (!simulate)
        for (const char* name : {"live", "drop", "corrupt", "cut", "delay", "delay-ms", "fault-replies", "seed"})
            if (parser.isSet(name))
                tools::FailUsage(QString("--%1 goes with --simulate").arg(name));
    settings->stations = stations;
    settings->variant = binary ? Variant::Binary : Variant::Ascii;
}

}  // namespace tavkon::sim
