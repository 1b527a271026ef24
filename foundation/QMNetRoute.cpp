/*
 * Holds and copies the four indices of a route exactly as given, without a range check;
 * QMNetwork::addRoute checks them against its nodes before building a route.
 */
#include "foundation/QMNetRoute.h"

namespace quillmere {

QMNetRoute::QMNetRoute(int32_t source, int32_t output, int32_t dest, int32_t input)
    : sourceNode(source), sourceOutput(output), destNode(dest), destInput(input)
{
}

QMNetRoute::QMNetRoute(const QMNetRoute& other)
    : QMObject(other),
      sourceNode(other.sourceNode),
      sourceOutput(other.sourceOutput),
      destNode(other.destNode),
      destInput(other.destInput)
{
}

QMNetRoute::~QMNetRoute() = default;

QMNetRoute* QMNetRoute::clone() const
{
    return new QMNetRoute(*this);
}

} // namespace quillmere
