// Helpers shared by the engine's source files.
#pragma once

#include <cstdint>
#include <type_traits>

#include "installer/pattern/pattern.h"

namespace pattern_detail {

template <class C> inline uint32_t Code(C c)
{
    if constexpr (sizeof(C) == 1)
        return static_cast<unsigned char>(c);
    else
        return static_cast<uint32_t>(c);
}

// Case folding of the C locale, which the system never changes: only A to Z fold.
template <class C> inline C Fold(C c)
{
    return (c >= C('A') && c <= C('Z')) ? C(c + ('a' - 'A')) : c;
}

inline uint32_t FoldCode(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool IsAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The largest character code of each form.
template <class C> constexpr uint32_t MaxCode() { return sizeof(C) == 1 ? 0xFFu : 0xFFFFFFFFu; }

// The edges that leave a node: its successor and the sub-graphs it runs.
enum class Edge : uint8_t { Next, One, Two, Sub, Inner };

// n seen as the node class T, keeping n's constness.
template <template <class> class T, class N> auto NodeAs(N *n)
{
    using C = typename std::remove_const_t<N>::String::value_type;
    if constexpr (std::is_const_v<N>)
        return static_cast<const T<C> *>(n);
    else
        return static_cast<T<C> *>(n);
}

// Calls visit(edge, child) for every edge of n, the successor first; a child may be null. Every
// pass over the graph lists a node's children here, so a node kind that runs a sub-graph of its
// own is known to all of them at once.
template <class N, class F> void ForEachChild(N *n, F &&visit)
{
    visit(Edge::Next, static_cast<N *>(n->next));
    switch (n->kind) {
    case NodeKind::Or:
        visit(Edge::One, static_cast<N *>(NodeAs<NFAOrNodeT>(n)->one));
        visit(Edge::Two, static_cast<N *>(NodeAs<NFAOrNodeT>(n)->two));
        break;
    case NodeKind::LookAhead:
        visit(Edge::Sub, static_cast<N *>(NodeAs<NFALookAheadNodeT>(n)->sub));
        break;
    case NodeKind::GreedyQuantifier:
    case NodeKind::LazyQuantifier:
    case NodeKind::PossessiveQuantifier:
        visit(Edge::Inner, static_cast<N *>(NodeAs<NFAQuantifierNodeT>(n)->inner));
        break;
    case NodeKind::GroupLoop:
        visit(Edge::Inner, static_cast<N *>(NodeAs<NFAGroupLoopNodeT>(n)->inner));
        break;
    default:
        break;
    }
}

}  // namespace pattern_detail
