/*
 * Builds an empty user and hands its description to smartDescription.
 */
#include "CorvaneUser.h"

#include "Description.h"

CorvaneUser::CorvaneUser() = default;

QString CorvaneUser::description() const
{
    return smartDescription(this);
}
