// The Composer: composes the loaded model with the observer automaton of
// the chart a scenario property names.
//
// After addObserverAutomaton the document holds the observer process
// (template "obsTATemplate", process "obsTA", both made unique with "_o")
// whose locations stand for the cuts of the chart, the endpoint variables
// src and dst, one template of its own per model process, the observer's
// copies of the chart channels and the next-committed flag.  The property
// is then checked over the observer's "lmin" and "lmax" locations.
//
// The document is changed in place and nothing is rolled back when a step
// throws; a caller that must keep its model composes a document of its own.
#pragma once

#include "checkers/observer/translator.h"

namespace observer {

class Composer : public Translator {
public:
    using Translator::Translator;
    ~Composer() override;

    /// One model send that splitChartSends replaced: the template it is in,
    /// the number of the model's edge and the numbers of the two edges that
    /// replace it, the send into the committed location and the hand-over
    /// to the observer. A trace of the composed model is read back onto
    /// the model through these (checkers/scenario_trace.h).
    struct SplitSend {
        std::string templateName;
        int32_t original = -1;
        int32_t send = -1;
        int32_t handOver = -1;
    };
    std::vector<SplitSend> splitSends;

    /// Composes the document.  Throws std::logic_error "Unresolved observer
    /// TA symbol", std::runtime_error "$No_such_TA_process: X", the errors
    /// of the Translator's operations, and std::runtime_error with the
    /// first error the builder recorded on the document meanwhile.
    void addObserverAutomaton();

    /// Prepares the model, then emits the observer template and its
    /// instance (stored in observerInstance and Document::observer_name).
    void buildObserver();

    /// Resets the names, declares src and dst, checks the chart's instance
    /// lines, expands the process sets, numbers the processes, takes the
    /// chart's steps and gives every process a template of its own (of n
    /// processes sharing one, the first n - 1 get copies named after them).
    void prepareComposition();

    /// Every instance line of the chart must name a process of the compiled
    /// system; a line binding arguments takes the name with its values,
    /// P(1,2).  Otherwise std::runtime_error "$No_such_TA_process: X".
    void checkInstanceLines();

    // ---- The cut automaton (cut_automaton.cpp) -----------------------------

    /// The steps that may be observed after the cut: per instance line the
    /// first remaining step, unless it waits on another line; prechart steps
    /// before main-chart steps, steps without message before messages.
    std::vector<VRIX::chart_step_t> nextSteps(const VRIX::cut_t& cut) const;
    /// Declares the initial location, one location per reachable cut, one
    /// edge per cut and enabled step, and the edge from lmax back to the
    /// start; lmax is committed.
    void emitChartLocations();
    /// Explores from a cut already entered in `cuts`, depth first.  The cut
    /// gets its steps back on return; its number may change.  Throws
    /// std::logic_error "Source not found" for a cut that is not entered.
    void exploreCuts(VRIX::cut_t& cut);
    /// Guard, update and synchronisation of the current edge for a step.
    void addStepLabels(const VRIX::chart_step_t& step);
    /// src == a && dst == b for the sender's and receiver's numbers.
    VRIX::expression_t endpointGuard(const VRIX::message_t& message);

    // ---- Skip, reset and error edges (cut_automaton.cpp) -------------------

    /// Self-loops on every uncommitted location for the model's traffic on
    /// chart channels that is not a chart message.
    void addSkipLoops();
    /// Edges back to the start when an enabled cold condition fails.
    void addColdConditionEdges();
    /// Edges back to lpmin for a message a started prechart does not expect.
    void addPrechartAbortEdges();
    /// Self-loops on lpmin for the chart's messages, in invariant mode.
    void addInvariantPrechartLoops();
    /// The committed location Err and the edges to it: a chart message out
    /// of turn, or a failing hot condition, outside the prechart.
    void addErrorEdges();
    /// On the current edge: the message's synchronisation; with guard, its
    /// endpoint test; with guard and reset, the endpoint reset as update.
    void setMessageLabels(const VRIX::message_t& message, bool guard, bool reset);
    /// Removes the edges between the named locations with that
    /// synchronisation and the guard 1; "Unresolved symbol" for an unknown
    /// name.
    void removeEdges(const std::string& source, const std::string& target, const VRIX::expression_t& sync);

    // ---- Instrumentation of the model (instrumentation.cpp) ----------------

    /// Declares the may-fire flag and splits every model send on a chart
    /// channel into the send into a new committed location and the
    /// hand-over to the observer on the channel's copy; each split is
    /// recorded in splitSends.
    void splitChartSends();
    /// src = n on the model's sends and dst = n on its receives on chart
    /// channels, n the process's number.
    void addEndpointUpdates();

protected:
    /// The locations and edges of the observer template, emitted between
    /// the copy of the chart's declarations and the end of the template.
    void emitObserverBody();

private:
    /// The number of the entry of `cuts` holding exactly these steps, or -1.
    int32_t findCut(const std::vector<VRIX::chart_step_t>& steps) const;
    /// Cut entries by their sorted step numbers.
    std::map<std::vector<int32_t>, int32_t> cutIndex;
};

} // namespace observer
