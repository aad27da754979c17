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

protected:
    /// The locations and edges of the observer template, emitted between
    /// the copy of the chart's declarations and the end of the template.
    /// The cut automaton and its skip, reset and error edges are not built
    /// yet, so the template stays without locations.
    void emitObserverBody() {}
    /// The instrumentation of the model processes around the observer's
    /// channels: the hand-over of chart sends and the endpoint updates.
    void splitChartSends() {}
    void addEndpointUpdates() {}
};

} // namespace observer
