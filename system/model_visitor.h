// ModelVisitor and ModelElement: walking the compiled model.
//
// The compiled model is a tree: a System holds its processes, a Process its
// locations and edges. Each of them is a ModelElement that accepts a
// ModelVisitor: a Location or an Edge calls the visitor's operation for
// itself; a Process first lets its locations (in number order) and then its
// edges (in edge order) accept the visitor and then calls visitProcess; a
// System does the same over its static processes and ends with
// visitSystem. Every operation does nothing by default, so a visitor
// overrides only what it collects (clock-bound collection, for example,
// reads invariants, guards and updates).
#pragma once

class System;
class Process;
class Location;
class Edge;

class ModelVisitor
{
public:
    virtual ~ModelVisitor() = default;

    virtual void visitSystem(System*) {}
    virtual void visitProcess(Process*) {}
    virtual void visitLocation(Location*) {}
    virtual void visitEdge(Edge*) {}
};

class ModelElement
{
public:
    virtual ~ModelElement() = default;

    virtual void accept(ModelVisitor& visitor) = 0;

protected:
    ModelElement() = default;
    ModelElement(const ModelElement&) = default;
    ModelElement& operator=(const ModelElement&) = default;
};
