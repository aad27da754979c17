/*
 * Adds an observer automaton, built from a chart template, to the document as a further process.
 * Preparation resets the working names, checks the chart's instance lines against the known
 * processes and gives processes their own templates; then the observer template is emitted and
 * instantiated, channels, guards and updates are adapted, and the process is registered last. The
 * steps share the document and the name fields, so their order matters. Failures surface as
 * exceptions.
 */
#include "checkers/observer/composer.h"

#include <set>
#include <stdexcept>

namespace observer {

using VRIX::expression_t;
using VRIX::symbol_t;

Composer::~Composer() = default;

void Composer::addObserverAutomaton()
{
    // Only errors added during this call count. With two errors already recorded, the index is 2,
    // so the first new message is the one thrown.
    const size_t errorsBefore = document.errors.size();
    const auto failOnRecordedErrors = [&] {
        if (document.errors.size() > errorsBefore)
            throw std::runtime_error(document.errors[errorsBefore].message);
    };
    buildObserver();
    failOnRecordedErrors();
    chooseChannelSuffix();
    splitChartSends();
    renameObserverChannels();
    addCommitGuards();
    addEndpointUpdates();
    failOnRecordedErrors();
    symbol_t observer;
    if (!resolve(document.observer_name, observer))
        throw std::logic_error("Unresolved observer TA symbol");
    const auto* instance = static_cast<const VRIX::instance_t*>(observer.get_data_const());
    if (instance == nullptr)
        throw std::logic_error("Unresolved observer TA symbol");
    document.add_process(*instance, observer.get_position());
    proc_priority(document.observer_name);
    failOnRecordedErrors();
}

void Composer::buildObserver()
{
    prepareComposition();
    symbol_t s;
    // Appends the suffix until the name is free: if obsTATemplate is taken, obsTATemplate_o is
    // tried next.
    while (resolve(observerTemplateName, s))
        observerTemplateName += "_o";
    beginTemplateCopy(chartTemplate(), observerTemplateName);
    emitObserverBody();
    proc_end();
    std::string name = "obsTA";
    while (resolve(name, s))
        name += "_o";
    document.observer_name = name;
    // Reuses the chart instance's arguments and mapping, so the copied template's parameters are
    // bound as the chart's are.
    observerInstance = instantiate(name, observerTemplateName, static_cast<uint32_t>(chartInstance->arguments),
                                   chartInstance->mapping, chartInstance->unbound);
}

void Composer::prepareComposition()
{
    observerTemplateName = "obsTATemplate";
    sourceName = "src";
    targetName = "dst";
    nextCommittedName = "nxtCmt";
    mayFireName = "mayFire";
    channelSuffix = "_o";
    declareIntVariable(sourceName);
    declareIntVariable(targetName);
    checkInstanceLines();
    expandProcessSets();

    processNumbers.clear();
    int32_t number = 1;
    for (const auto& p : document.processes)
        processNumbers[p.uid.get_name()] = number++;

    chartSteps = chartTemplate().get_chart_steps();

    // Leaves no two processes sharing a template. If P1, P2 and P3 share T, P1 and then P2 get
    // copies, while P3 finds only itself and keeps T. The process symbol's type must follow the
    // copy's frame.
    for (auto& x : document.processes) {
        int count = 0;
        for (const auto& y : document.processes) {
            if (y.templ != x.templ)
                continue;
            if (++count == 2) {
                VRIX::template_t& copy = copyTemplate(*x.templ, x.uid.get_name());
                x.templ = &copy;
                x.uid.set_type(VRIX::type_t::create_process(copy.frame));
                break;
            }
        }
    }
}

void Composer::checkInstanceLines()
{
    std::set<std::string> names;
    for (const auto& p : facts->processes())
        names.insert(p.name);
    for (auto& line : chartTemplate().instance_lines) {
        if (line.uid.empty())
            continue;
        // Rebuilds the name as a process name with its arguments, such as P(1,2), so that it can
        // be compared with the known processes.
        std::string text = line.uid.get_name();
        if (line.templ != nullptr) {
            text = text.substr(0, text.find('('));
            if (line.arguments > 0) {
                text += "(";
                for (size_t i = 0; i < line.arguments; ++i) {
                    // Bound parameters follow the unbound ones: with unbound 1 and two arguments,
                    // parameters 1 and 2 are read.
                    const uint32_t index = static_cast<uint32_t>(line.unbound + i);
                    expression_t argument;
                    if (index < line.parameters.get_size()) {
                        const auto it = line.mapping.find(line.parameters[index]);
                        if (it != line.mapping.end())
                            argument = it->second;
                    }
                    if (i > 0)
                        text += ",";
                    if (!argument.empty())
                        text += instantiateExpression(argument, *chartInstance).str();
                }
                text += ")";
                line.uid.set_name(text);
            }
        }
        if (names.count(text) == 0)
            throw std::runtime_error("$No_such_TA_process: " + text);
    }
}

} // namespace observer
